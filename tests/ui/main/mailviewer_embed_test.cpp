// The mail viewer plug-in inside the program's file viewer: a plug-in item whose viewer library
// is plugin_ostra.so, a folder store viewed from it, a row chosen by the mouse.
#if defined(ZEVB_PLUGIN_OSTRA) && defined(ZEVB_TEST_PLUGIN)
#include "dbxwriter.h"
#include "viewerform.h"
#include "viewerframe.h"
#include "zevdialogqueue.h"
#include "zevmessagebox.h"
#include "engine/plugins/zevbplugins.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevpluginitemdefs.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <gtest/gtest.h>

namespace pf = zevb::platform;

namespace {

// Packs the two messages below into one store image and returns its bytes. The order of the texts
// array is the order of the records, so Ann's message becomes row 0 and Bob's row 1 in the
// viewer's list.
QByteArray StoreOfTwo()
{
    dbxtest::Store store;
    const QByteArray texts[2] = {
        "From: Ann <ann@example.com>\r\nSubject: First\r\nContent-Type: text/plain\r\n\r\nThe first body.\r\n",
        "From: Bob <bob@example.com>\r\nSubject: Second\r\nContent-Type: text/html\r\n\r\n"
        "<p>The <b>second</b> body.</p>\r\n"};
    for (int i = 0; i < 2; ++i) {
        dbxtest::Message m;
        m.Index = quint32(i + 1);
        m.Flags = 0x81;
        m.Subject = i == 0 ? "First" : "Second";
        m.Sender = i == 0 ? "Ann" : "Bob";
        m.Recipient = "Carl";
        // 864000000000 units of 100 ns make one day, so Bob's message is dated a day after Ann's
        // and is the newest, the one expected to show when the viewer opens.
        m.Received = 128000000000000000ULL + quint64(i) * 864000000000ULL;
        m.Size = quint32(texts[i].size());
        m.Text = texts[i];
        store.Records.append(dbxtest::MessageRecord(m));
    }
    return dbxtest::Write(store).Bytes;
}

} // namespace

TEST(MailViewerEmbedded, StoreListedAndRowShownInTheFileViewer)
{
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    QTemporaryDir dir;
    const QString plugins = dir.filePath("plugins");
    QDir().mkpath(plugins);
    // The copy takes the name that MainDLLName carries below; the two must stay the same for the
    // item to find its library.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVB_TEST_PLUGIN), plugins + "/mailmain.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEVB_PLUGIN_OSTRA), plugins + "/plugin_ostra.so"));
    BackupItemPlugins().SetPluginFolder(pf::WindowsPath(plugins));
    TBackupSet profile;
    TBackupItem* item = profile.GetBackupItems()->Add();
    item->SetBIType(biPlugin);
    item->LinkedWithPlugin = true;
    // Group and ItemStr form the start of the stored path opened below: "$_OSTRA" and "Store" give
    // "$_OSTRA\Store\", followed by the name of the store.
    item->Group = "$_OSTRA";
    item->CustomTitle = "Mail";
    TBackupItemPluginItemDefinition* def = item->GetPluginItemDefinition();
    def->Title = "Mail";
    def->ItemStr = "Store";
    def->ItemType = biPlugin;
    def->PluginLevel = pluginLevel1Adv;
    def->MainDLLName = "mailmain.so";
    def->ViewerDLLName = "plugin_ostra.so";
    const QString local = dir.filePath("Inbox.dbx");
    {
        // f closes at the end of this block, so the whole store is on disk before the viewer reads
        // it.
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(StoreOfTwo());
    }

    TfrmViewer viewer;
    viewer.resize(820, 600);
    viewer.show();
    TframeViewer* frame = viewer.Frame();
    ASSERT_TRUE(frame->OpenPluginView(pf::WindowsPath(local), &profile, "$_OSTRA\\Store\\1_Inbox.dbx", nullptr));
    QCoreApplication::processEvents();
    auto* list = frame->PluginPanel()->findChild<QTreeView*>("tvMails");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The newest row (Bob, HTML) is shown; a click on the other row shows its text body.
    EXPECT_TRUE(frame->PluginPanel()->findChild<QTextBrowser*>("Browser")->toPlainText().contains("second body"));
    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself.
    const QRect first = list->visualRect(list->model()->index(0, 5));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(frame->PluginPanel()->findChild<QPlainTextEdit*>("editBody")->toPlainText().trimmed(),
              "The first body.");
    QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
    viewer.grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/frmViewer_mailview.png"));
    frame->ClosePluginView();
    // The list must be gone as soon as ClosePluginView returns, since no events are processed in
    // between.
    EXPECT_EQ(frame->PluginPanel()->findChild<QTreeView*>("tvMails"), nullptr);
    // The folder setting outlives this test while dir is deleted at its end, so the setting is
    // emptied here.
    BackupItemPlugins().SetPluginFolder(QString());
}
#endif
