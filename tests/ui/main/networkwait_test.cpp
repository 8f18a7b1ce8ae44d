// Every window step that waits on a network peer, in the running program, against a server that
// takes the connection and never says a word: the GUI thread keeps turning, the progress dialog's
// Cancel ends the wait within a second, and the window tells why.
#include "framearchivecontent.h"
#include "framearchives.h"
#include "framebackupitems.h"
#include "framesyncitempreview.h"
#include "frmarchivesearch.h"
#include "frmsmtp.h"
#include "listedprofile.h"
#include "maincommands.h"
#include "programharness.h"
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
#include <QTimer>
#include <QTreeView>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// A loopback port whose connections complete in the kernel's backlog and then hear nothing.
class TSilentServer {
public:
    TSilentServer()
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(FFd, 64) == 0 &&
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Port = ntohs(address.sin_port);
    }
    ~TSilentServer()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    int Port = 0;

private:
    int FFd = -1;
};

QWidget* VisibleProgressDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("TfrmGeneralProgress"))
            return w;
    return nullptr;
}

// Runs a blocking action while a 50 ms timer measures the event loop's longest pause; once a
// progress dialog has been up for 300 ms its Cancel is pressed.
struct TWaitProbe {
    qint64 LongestPauseMs = 0;
    qint64 CancelToEndMs = -1; // -1: no dialog was cancelled

    void Run(const std::function<void()>& action)
    {
        QElapsedTimer sinceTick, shown, sinceCancel;
        bool cancelled = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            LongestPauseMs = std::max(LongestPauseMs, sinceTick.restart());
            QWidget* dialog = cancelled ? nullptr : VisibleProgressDialog();
            if (!dialog)
                return;
            if (!shown.isValid()) {
                shown.start();
                TZEVBProgramHarness::SaveScreen(dialog, QStringLiteral("networkwait_progress"));
            } else if (shown.elapsed() >= 300) {
                if (auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))) {
                    cancelled = true;
                    sinceCancel.start();
                    cancel->click();
                }
            }
        });
        sinceTick.start();
        tick.start(50);
        action();
        tick.stop();
        if (cancelled)
            CancelToEndMs = sinceCancel.elapsed();
    }
};

class NetworkWait : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    TSilentServer Silent;

    void SetUp() override
    {
        ASSERT_GT(Silent.Port, 0);
        ASSERT_NE(H.Start(), nullptr);
    }
    void TearDown() override { EXPECT_TRUE(H.Exit()); }

    QString W(const QString& rel) const { return pf::WindowsPath(H.Root() + QLatin1Char('/') + rel); }

    // Connection settings of the silent server; only Cancel ends a wait within the test's time.
    void Silence(TZEVFTPConnectionParams* c) const
    {
        c->Host = "127.0.0.1";
        c->Port = Silent.Port;
        c->UserName = "user";
        c->SetPassword("secret");
        c->ConnectTimeout = 20;
        c->TransferTimeout = 20;
        c->RetryCount = 0;
        c->TransferModeUseGlobal = false;
        c->TransferMode = zevFTPTransferModePassive;
    }
    // A listed profile of an FTP target, loaded into an object of the test's own (the list's
    // objects go when the program reads its profiles folder again).
    TBackupSet* FtpProfile(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        TBackupSet* listed = MakeListedZipProfile(name, W("src"), W("tgt"), [&](TBackupSet& set) {
            set.TargetLocationType = locFTP;
            set.FTPTargetDir = "/archives";
            Silence(set.GetTargetFTPConnectionParams());
            if (edit)
                edit(set);
        });
        if (!listed)
            return nullptr;
        Owned.push_back(std::make_unique<TBackupSet>(listed->FileName, TBackupSet::cmLoad));
        EXPECT_TRUE(Owned.back()->LoadProfileData());
        return Owned.back().get();
    }
    std::vector<std::unique_ptr<TBackupSet>> Owned;
    static void Click(QWidget* w, const char* name)
    {
        auto* b = w->findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    static void Type(QWidget* w, const char* name, const QString& text)
    {
        auto* e = w->findChild<QLineEdit*>(name);
        ASSERT_NE(e, nullptr) << name;
        e->setText(text);
    }
    QStringList BoxesFrom(int first) const
    {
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
    struct TRow {
        const char* Where;
        std::function<void(TWaitProbe&)> Run;
        std::function<QString()> Reason;
    };
    int boxesBefore = 0;
    QString reason;
    const auto lastBoxes = [&] { return BoxesFrom(boxesBefore).join(QStringLiteral(" | ")); };

    std::vector<TRow> rows;
    rows.push_back({"restore wizard, Location page, FTP server, Next",
                    [&](TWaitProbe& probe) {
                        H.OnDialog("frmRestore", [&](QDialog* d) {
                            Click(d, "rbFTPPath");
                            Type(d, "edtFTPHost", "127.0.0.1");
                            Type(d, "edtFTPPort", QString::number(Silent.Port));
                            Type(d, "edtFTPUser", "user");
                            Type(d, "edtFTPPassword", "secret");
                            H.QueueAnswer(mrOk); // the reason
                            probe.Run([&] { Click(d, "btnWizardNext"); });
                            d->reject();
                        });
                        TZEVBMainCommands::Instance()->OpenOutsideArchive(1);
                    },
                    lastBoxes});
    rows.push_back({"restore wizard, Import Archives of an FTP profile",
                    [&](TWaitProbe& probe) {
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
                        ASSERT_TRUE(viewLog && viewLog->isEnabled());
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { viewLog->trigger(); });
                    },
                    lastBoxes});
    rows.push_back({"archive search, View of a flat FTP archive",
                    [&](TWaitProbe& probe) {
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
                        row.first()->setData(QVariant::fromValue<QObject*>(archive), Qt::UserRole + 1);
                        search.Results()->appendRow(row);
                        search.findChild<QTreeView*>("lvResults")->setCurrentIndex(search.Results()->index(0, 0));
                        auto* view = search.findChild<QPushButton*>("btnView");
                        ASSERT_TRUE(view && view->isEnabled());
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { view->click(); });
                    },
                    lastBoxes});
    rows.push_back({"items view, expanding an FTP item",
                    [&](TWaitProbe& probe) {
                        TBackupSet* profile = FtpProfile("items", [&](TBackupSet& set) {
                            TBackupItem* item = set.GetBackupItems()->GetItem(0);
                            item->SetBIType(biFTPFiles);
                            item->FTPParams()->FTPPath = "pub";
                            item->FTPParams()->FTPFileType = ftFolder;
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
                        reason = frame.ItemNode(profile->GetBackupItem(0))->Data.Text2;
                    },
                    [&] { return reason; }});
    rows.push_back({"synchronisation preview of an FTP pair",
                    [&](TWaitProbe& probe) {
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
                        frame.SetAutoUpdate(true);
                        H.QueueAnswer(mrOk);
                        probe.Run([&] { frame.ShowItem(profile, profile->GetBackupItem(0), true); });
                    },
                    lastBoxes});
    rows.push_back({"SMTP server editor, Test...",
                    [&](TWaitProbe& probe) {
                        TZEVSMTPServer entry;
                        TfrmSMTP editor;
                        editor.Server = &entry;
                        editor.show();
                        Type(&editor, "edtSMTPHost", "127.0.0.1");
                        Type(&editor, "edtSMTPPort", QString::number(Silent.Port));
                        Type(&editor, "edtFrom", "backup@example.test");
                        Type(&editor, "edtTo", "to@example.test");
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
        if (HasFatalFailure())
            return;
        EXPECT_LE(probe.LongestPauseMs, 250) << "the event loop stood still";
        EXPECT_GE(probe.CancelToEndMs, 0) << "no progress dialog to cancel";
        EXPECT_LE(probe.CancelToEndMs, 1000) << "Cancel did not end the wait";
        const QString why = row.Reason();
        EXPECT_TRUE(why.contains(QStringLiteral("Operation aborted"))) << why.toStdString();
    }
}

// A backup of the open profile ends while the content view's catalog read is held on its worker:
// the reload that follows the job waits for the read, so the view opens the archive (no false
// error) and the archive item it read is freed only afterwards.
TEST_F(NetworkWait, AJobsEndReloadsTheOpenProfileOnlyAfterTheContentViewsRead)
{
    QDir().mkpath(H.Root() + "/src");
    for (int i = 0; i < 20; ++i) {
        QFile f(H.Root() + QStringLiteral("/src/f%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100 + i, 'x'));
    }
    TBackupSet* profile = MakeListedZipProfile("reload", W("src"), W("tgt"));
    ASSERT_NE(profile, nullptr);
    TZEVBJobManager* jobs = GlobalJobManager();
    const auto idle = [] { return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty(); };
    ASSERT_TRUE(jobs->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor(idle, 120000));
    ASSERT_TRUE(profile->LoadProfileData());
    ASSERT_EQ(profile->GetArchiveItems()->Count(), 1);
    TBackupSetManager* controller = GlobalBackupSetManager();
    controller->OpenProfile(profile);
    QPointer<TArchiveItem> archive = profile->GetArchiveItem(0);

    // The first step of the view is held until a second backup of the profile has ended.
    std::atomic<bool> held{false}, release{false};
    SetBeforeStepWork([&](std::atomic<bool>&) {
        held = true;
        while (!release)
            QThread::msleep(5);
    });
    bool started = false, aliveAtRelease = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!held || release)
            return;
        if (!started) {
            started = jobs->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true);
            if (!started)
                release = true;
            return;
        }
        if (idle()) {
            aliveAtRelease = !archive.isNull();
            release = true;
        }
    });
    driver.start(20);
    TframeArchiveContent frame;
    frame.Controller = controller;
    frame.UseOwnViewSettings = true;
    frame.Init();
    const int boxes = H.Boxes().size();
    const bool opened = frame.OpenArchive(profile, archive);
    driver.stop();
    SetBeforeStepWork({});
    ASSERT_TRUE(started) << "the second backup did not start";
    EXPECT_TRUE(aliveAtRelease) << "the job's end freed the archive the view was reading";
    EXPECT_TRUE(opened);
    EXPECT_EQ(H.Boxes().size(), boxes) << BoxesFrom(boxes).join('|').toStdString();
    ASSERT_NE(frame.TopNode(), nullptr);
    EXPECT_GT(frame.TopNode()->ChildCount(), 0);
    // The reload came afterwards, from the event loop: the profile now has both archives.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return archive.isNull(); }, 10000));
    EXPECT_EQ(profile->GetArchiveItems()->Count(), 2);
    frame.Clear();
    controller->CloseProfile();
}

} // namespace
