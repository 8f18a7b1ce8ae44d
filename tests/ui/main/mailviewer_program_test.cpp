// The mail viewer plug-in in the running program: a plug-in item whose backup side is the test
// plug-in library (it lists a mail folder with its stores) and whose viewer library is the mail
// viewer; a real backup through the job manager; then View on the store in the archive content
// view shows the message list inside the file viewer, and a click on a row shows its body.
#if defined(ZEVB_PLUGIN_OSTRA) && defined(ZEVB_TEST_PLUGIN)
#include "dbxwriter.h"
#include "framearchivecontent.h"
#include "backupsetsmanager.h"
#include "framearchives.h"
#include "frmmain.h"
#include "programharness.h"
#include "viewerform.h"
#include "viewerframe.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevvirtualtrees.h"

#include "../../engine/plugins_testutil.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcrypt.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <gtest/gtest.h>

namespace mailviewer_program_test {

namespace pf = zevb::platform;

namespace {

// FILETIME of a day in 2008 plus `day` days.
quint64 Day(int day) { return 128500000000000000ULL + quint64(day) * 864000000000ULL; }

QByteArray InboxStore()
{
    struct TMail {
        QByteArray Subject, Sender, Text;
    } mails[] = {
        {"Lunch on Friday", "Carl",
         "From: Carl <carl@example.com>\r\nSubject: Lunch on Friday\r\nContent-Type: text/plain\r\n\r\n"
         "Shall we meet at noon?\r\n"},
        {"Minutes", "Dora",
         "From: Dora <dora@example.com>\r\nSubject: Minutes\r\nContent-Type: text/plain\r\n\r\n"
         "The minutes of the meeting.\r\n"},
        {"Quarterly report", "Ann Smith",
         "From: Ann Smith <ann@example.com>\r\nSubject: Quarterly report\r\nContent-Type: text/html\r\n\r\n"
         "<html><body><h1>Quarterly report</h1><p>Sales went <b>up</b>.</p></body></html>\r\n"},
    };
    dbxtest::Store store;
    quint32 index = 1;
    for (const TMail& mail : mails) {
        dbxtest::Message m;
        m.Index = index;
        m.Flags = 0x81;
        m.Subject = mail.Subject;
        m.Sender = mail.Sender;
        m.Recipient = "Bob";
        m.Received = Day(int(index++));
        m.Size = quint32(mail.Text.size());
        m.Text = mail.Text;
        store.Records.append(dbxtest::MessageRecord(m));
    }
    return dbxtest::Write(store).Bytes;
}

// The node of that caption in a tree.
TZEVTreeNode* FindNode(TZEVVirtualTree* tree, const QString& caption)
{
    const TZEVNodeModel* model = tree->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Caption == caption)
            return n;
    return nullptr;
}

// A left click on a node, as a user chooses it.
void Click(TZEVVirtualTree* tree, TZEVTreeNode* node)
{
    tree->scrollTo(tree->Model()->IndexOf(node));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->CellRect(node, 0).center());
    QCoreApplication::processEvents();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class MailViewerProgram : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    QString P(const QString& rel) const { return H.Root() + QLatin1Char('/') + rel; }
    QString W(const QString& rel) const { return pf::WindowsPath(P(rel)); }

    void TearDown() override
    {
        qunsetenv("ZEVB_TESTPLUGIN_LIST");
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([] {
            return !zevbmain::BackupSetsManager || zevbmain::BackupSetsManager->Jobs().isEmpty();
        }, 60000));
        EXPECT_TRUE(H.Exit());
    }

    // The mail folder with its stores, and the list of them the test plug-in hands the job.
    void MakeMailFolder()
    {
        ASSERT_TRUE(WriteFile(P("mail/Mail folder/Inbox.dbx"), InboxStore()));
        ASSERT_TRUE(WriteFile(P("mail/Mail folder/Folders.dbx"), InboxStore()));
        TZEVExchPluginFileList listed;
        listed.SetPassword(BuiltInKeys().PluginExchangeListPassword);
        for (const char* name : {"Inbox.dbx", "Folders.dbx"}) {
            TZEVExchPluginFileItem* entry = listed.Add();
            entry->Path = W(QStringLiteral("mail/Mail folder/") + QLatin1String(name));
            entry->StoragePath = QLatin1String(name);
        }
        listed.SaveToFile(W("listed.dat"));
        qputenv("ZEVB_TESTPLUGIN_LIST", QFile::encodeName(P("listed.dat")));
    }

    // A zip profile of one plug-in item: backed up by the test library, viewed by the mail viewer.
    TBackupSet* MakeProfile()
    {
        const QString file = IncludeTrailingBackslash(zevbmain::WorkSettings->optProfilesPath) + "mail.xml";
        {
            TBackupSet set(file, TBackupSet::cmNew);
            EXPECT_TRUE(set.LoadProfileData());
            set.ProfileID = "ID-MAIL";
            set.BackupFileName = "mail";
            TBackupItem* item = plugintest::AddMailItem(set, "Mail folder", "plugintest.so");
            item->LinkedWithPlugin = true;
            item->GetPluginItemDefinition()->ViewerDLLName = "plugin_ostra.so";
            set.SetTargetDir(W("target"));
            set.ArchiveStorageType = storeCompress;
            set.JobType = jtZip;
            set.ArchiveExtension = "zip";
            EXPECT_TRUE(set.SaveProfile());
        }
        zevbmain::BackupSetsManager->ReloadProfiles();
        return zevbmain::BackupSetsManager->FindProfileById("ID-MAIL");
    }
};

// Backup, archive content view, View on the store: the plug-in's list in the viewer window.
TEST_F(MailViewerProgram, ViewOnAStoreInTheArchiveShowsItsMessages)
{
    MakeMailFolder();
    TfrmMain* window = H.Start();
    ASSERT_NE(window, nullptr);
    window->resize(1200, 800);
    // The backup side from the user's plug-in folder; the viewer is the shipped library.
    const QString plugins = pf::NativePath(zevbmain::WorkSettings->optPluginsPath);
    ASSERT_FALSE(plugins.isEmpty());
    QDir().mkpath(plugins);
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVB_TEST_PLUGIN), plugins + "/plugintest.so"));
    TBackupSet* profile = MakeProfile();
    ASSERT_NE(profile, nullptr);

    const int lines = zevbmain::AppLog->Lines().size();
    ASSERT_TRUE(GlobalJobManager()->StartJob(profile, nullptr, jkBackup, jiNormal, QByteArray(), false, true));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([] { return zevbmain::BackupSetsManager->Jobs().isEmpty(); }, 120000));
    const QStringList log = zevbmain::AppLog->Lines().mid(lines);
    ASSERT_TRUE(log.join('\n').contains("Backup finished: mail [SUCCESS]")) << log.join('\n').toStdString();

    // The profile clicked in the profile list: its archives; the new one clicked shows its content
    // below the plug-in's group and item.
    auto* profiles = window->findChild<TZEVVirtualTree*>("tvBackupSetsLocal");
    ASSERT_NE(profiles, nullptr);
    TZEVTreeNode* listed = FindNode(profiles, "mail");
    ASSERT_NE(listed, nullptr);
    Click(profiles, listed);
    ASSERT_EQ(zevbmain::BackupSetManager->OpenProfileObject(), zevbmain::BackupSetsManager->FindProfileById("ID-MAIL"));
    auto* archives = window->findChild<TframeArchives*>("frameArchives");
    auto* content = window->findChild<TframeArchiveContent*>("frameArchiveContent");
    ASSERT_TRUE(archives && content);
    ASSERT_EQ(archives->ArchiveNodes().size(), 1);
    ASSERT_TRUE(archives->Tree()->isVisible());
    Click(archives->Tree(), archives->ArchiveNodes().first());
    ASSERT_NE(content->TopNode(), nullptr);
    content->ExpandToKey(QStringLiteral("$_MAIL\\Mail folder\\"));
    TZEVTreeNode* node = content->NodeByKey(QStringLiteral("$_MAIL\\Mail folder\\Inbox.dbx"));
    ASSERT_NE(node, nullptr);
    TZEVVirtualTree* tree = content->Tree();
    ASSERT_TRUE(tree->isVisible());
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Click(tree, node);
    ASSERT_EQ(tree->FocusedNode(), node);
    EXPECT_EQ(QApplication::focusWidget(), tree);
    TZEVBProgramHarness::SaveScreen(window, "main_window_mail_archive");

    // View (F3) opens the file viewer with the plug-in's window in it.
    int viewed = 0;
    QStringList rows, texts;
    H.OnDialog("frmViewer", [&](QDialog* dialog) {
        ++viewed;
        auto* viewer = qobject_cast<TfrmViewer*>(dialog);
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->Frame()->PluginSheetShown());
        QWidget* panel = viewer->Frame()->PluginPanel();
        auto* list = panel->findChild<QTreeView*>("tvMails");
        ASSERT_NE(list, nullptr);
        // The plug-in reads each message on a worker: its window says when it shows one.
        QWidget* mailWindow = panel->findChild<QWidget*>("frmOstraPluginViewer");
        const auto shown = [mailWindow] {
            return QTest::qWaitFor([mailWindow] { return !mailWindow->property("loading").toBool(); }, 30000);
        };
        ASSERT_TRUE(shown());
        for (int r = 0; r < list->model()->rowCount(); ++r)
            rows << list->model()->index(r, 5).data().toString() + " | " + list->model()->index(r, 3).data().toString();
        // The newest message shows, in its HTML page.
        texts << panel->findChild<QTextBrowser*>("Browser")->toPlainText().simplified();
        TZEVBProgramHarness::SaveScreen(viewer, "frmViewer_mailview_program");
        // A click on the first row shows its text.
        const QRect first = list->visualRect(list->model()->index(0, 5));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown());
        texts << panel->findChild<QLineEdit*>("lblSubject")->text()
              << panel->findChild<QPlainTextEdit*>("editBody")->toPlainText().trimmed();
        TZEVBProgramHarness::SaveScreen(viewer, "frmViewer_mailview_program_row");
        QTest::keyClick(viewer, Qt::Key_Escape);
    });
    ASSERT_TRUE(content->Action("menuContentView")->isEnabled());
    QTest::keyClick(tree, Qt::Key_F3);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return viewed == 1; }, 30000)) << H.Boxes().size();
    EXPECT_EQ(rows, (QStringList{"Lunch on Friday | Carl", "Minutes | Dora", "Quarterly report | Ann Smith"}));
    EXPECT_EQ(texts, (QStringList{"Quarterly report Sales went up.", "Lunch on Friday", "Shall we meet at noon?"}));
    EXPECT_TRUE(H.Boxes().isEmpty()) << H.Boxes().last().Text.toStdString();
    // Closing the viewer took the plug-in's window with it.
    const auto pluginWindows = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (QWidget* w : QApplication::allWidgets())
            count += w->objectName() == "frmOstraPluginViewer";
        return count;
    };
    EXPECT_EQ(pluginWindows(), 0);

    // The folder list of the same folder is not read: its status page shows.
    TZEVTreeNode* folders = content->NodeByKey(QStringLiteral("$_MAIL\\Mail folder\\Folders.dbx"));
    ASSERT_NE(folders, nullptr);
    Click(tree, folders);
    QString status;
    H.OnDialog("frmViewer", [&](QDialog* dialog) {
        ++viewed;
        QWidget* panel = qobject_cast<TfrmViewer*>(dialog)->Frame()->PluginPanel();
        status = panel->findChild<QLabel*>("lblMessageStatus")->text();
        EXPECT_EQ(panel->findChild<QTreeView*>("tvMails")->model()->rowCount(), 0);
        dialog->reject();
    });
    content->Action("menuContentView")->trigger();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return viewed == 2; }, 30000));
    EXPECT_EQ(status, "Folders.dbx");
    EXPECT_EQ(pluginWindows(), 0);
}

} // namespace
#endif

} // namespace mailviewer_program_test
