// The MySQL plug-in in the running program, found in the build's shipped plug-in folder: in the
// item editor's MySQL node the server fields are typed, the database button lists the private
// server's databases, the one picked shows its tables ticked, and OK saves the item with one
// "MySQL Table" node per table.
#include "programharness.h"
#include "programprofile.h"
#include "framebackupitems.h"
#include "frmbackupitem.h"
#include "zevbglobals.h"
#include "zevvirtualtrees.h"
#include "engine/plugins/zevbplugins.h"
#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "backupsetsmanager.h"
#include "../../plugins/dbdump/mysqltestserver.h"

#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace pf = zevb::platform;

namespace {

TEST(MySQLPluginInProgram, TheItemEditorListsDatabasesAndSavesTheTables)
{
    mysqltest::MySQLServer server;
    server.SetUp();
    ASSERT_GT(mysqltest::MySQLServer::Port, 0);
    mysqltest::Sql("CREATE DATABASE shop; CREATE TABLE shop.orders (a INT); CREATE TABLE shop.items (b INT)");

    TZEVBProgramHarness h;
    QString file;
    auto* items = StartOnProfile(h, "alpha", [](TBackupSet&) {}, file);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(BackupItemPlugins().FindByGroupStr("$_MYSQL"), nullptr) << "the shipped plug-in is not found";

    bool shown = false;
    h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
        shown = true;
        auto* editor = static_cast<TfrmBackupItem*>(dialog);
        FocusKind(editor, "MySQL");
        QWidget* page = editor->PluginPanel()->findChild<QWidget*>("frmMySQLPLuginMain");
        ASSERT_NE(page, nullptr);
        QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlServer"), "127.0.0.1");
        auto* port = page->findChild<QLineEdit*>("edtMySqlPort");
        port->clear();
        QTest::keyClicks(port, QString::number(mysqltest::MySQLServer::Port));
        QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlUser"), mysqltest::kUser);
        QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlPassword"), mysqltest::kPassword);

        // The plug-in's database dialog: picked once it is up.
        bool picked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "TfrmMySQLDatabases")
                return;
            poll.stop();
            auto* list = modal->findChild<QListWidget*>("lbMySqlDatabases");
            const QList<QListWidgetItem*> found = list->findItems("shop", Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found[0]);
            TZEVBProgramHarness::SaveScreen(modal, "frmBackupItem_mysql_databases");
            modal->findChild<QPushButton*>("btnOk")->click();
            picked = true;
        });
        poll.start(20);
        // The plug-in's own edit class is not this program's: its button is found as a user finds it.
        auto* databaseEdit = page->findChild<QLineEdit*>("edtMySQLDatabase");
        ASSERT_NE(databaseEdit, nullptr);
        QToolButton* button = nullptr;
        for (QToolButton* b : databaseEdit->findChildren<QToolButton*>())
            if (b->isVisible())
                button = b;
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_TRUE(picked);
        auto* tables = page->findChild<QListWidget*>("lbMySqlTables");
        ASSERT_EQ(tables->count(), 2);
        for (int i = 0; i < tables->count(); ++i)
            EXPECT_EQ(tables->item(i)->checkState(), Qt::Checked);
        TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_mysql");
        editor->findChild<QPushButton*>("btnOk")->click();
    });
    AddItemFromView(items);
    EXPECT_TRUE(shown);

    TBackupSet saved(file, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 1);
    TBackupItem* item = saved.GetBackupItem(0);
    EXPECT_EQ(item->GetBIType(), biPlugin);
    EXPECT_EQ(item->Group, "$_MYSQL");
    EXPECT_EQ(item->CustomTitle, "MySQL - 127.0.0.1 - shop");
    const TZEVNodeList* nodes = item->GetAdvancedPluginItemData()->GetNodeList();
    ASSERT_EQ(nodes->Count(), 2);
    QStringList titles;
    for (int i = 0; i < nodes->Count(); ++i) {
        titles << nodes->GetItem(i)->Title;
        EXPECT_EQ(nodes->GetItem(i)->TypeStr, "MySQL Table");
    }
    EXPECT_EQ(titles, (QStringList{"Table items", "Table orders"}));
    EXPECT_FALSE(item->GetAdvancedPluginItemData()->PluginData.contains(mysqltest::kPassword.toUtf8()));
    server.TearDown();
}

} // namespace
