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
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace mysqlplugin_test {

namespace pf = zevb::platform;

namespace {

// The private server's address and account typed into the page's fields.
void TypeServer(QWidget* page)
{
    QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlServer"), "127.0.0.1");
    auto* port = page->findChild<QLineEdit*>("edtMySqlPort");
    port->clear();
    QTest::keyClicks(port, QString::number(mysqltest::MySQLServer::Port));
    QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlUser"), mysqltest::kUser);
    QTest::keyClicks(page->findChild<QLineEdit*>("edtMySqlPassword"), mysqltest::kPassword);
}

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
        TypeServer(page);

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

// Databases of many tables: the page fills while the program keeps serving its events, and the
// item's answer, larger than the host's first buffer, is asked for again while the page stays;
// every table reaches the profile file.
TEST(MySQLPluginInProgram, ItemsOfManyTablesAreSavedWhole)
{
    mysqltest::MySQLServer server;
    server.SetUp();
    ASSERT_GT(mysqltest::MySQLServer::Port, 0);
    const int counts[] = {10, 300, 3000};
    const auto table = [](int i) { return QString("table_with_a_long_name_%1").arg(i, 5, 10, QChar('0')); };
    QString sql;
    for (const int count : counts) {
        sql += QString("CREATE DATABASE many%1;\n").arg(count);
        for (int i = 0; i < count; ++i)
            sql += QString("CREATE TABLE many%1.%2 (a INT) ENGINE=MEMORY;\n").arg(count).arg(table(i));
    }
    mysqltest::Sql(sql);
    ASSERT_EQ(mysqltest::Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema LIKE 'many%'"),
              "3310");

    TZEVBProgramHarness h;
    QString file;
    auto* items = StartOnProfile(h, "many", [](TBackupSet&) {}, file);
    ASSERT_NE(items, nullptr);
    for (const int count : counts) {
        SCOPED_TRACE(count);
        int listed = -1;
        int ticks = 0;
        bool closed = false;
        h.OnDialog("frmBackupItem", [&](QDialog* dialog) {
            auto* editor = static_cast<TfrmBackupItem*>(dialog);
            // Whatever fails below, the editor does not stay open.
            const auto close = qScopeGuard([&] {
                closed = !editor->isVisible();
                if (!closed)
                    editor->findChild<QPushButton*>("btnCancel")->click();
            });
            FocusKind(editor, "MySQL");
            QWidget* page = editor->PluginPanel()->findChild<QWidget*>("frmMySQLPLuginMain");
            ASSERT_NE(page, nullptr);
            TypeServer(page);
            QTest::keyClicks(page->findChild<QLineEdit*>("edtMySQLDatabase"), QString("many%1").arg(count));
            // A timer of the program's event loop keeps firing while the page asks the server.
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
            tick.start(0);
            page->findChild<QPushButton*>("btnMySqlUpdateTables")->click();
            tick.stop();
            auto* list = page->findChild<QListWidget*>("lbMySqlTables");
            listed = list->count();
            if (count == 3000)
                TZEVBProgramHarness::SaveScreen(editor, "frmBackupItem_mysql_3000_tables");
            editor->findChild<QPushButton*>("btnOk")->click();
        });
        AddItemFromView(items);
        EXPECT_EQ(listed, count);
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(closed);
    }
    for (const auto& box : h.Boxes())
        EXPECT_FALSE(box.Text.startsWith("Plugin error")) << box.Text.toStdString();

    TBackupSet saved(file, TBackupSet::cmLoad);
    ASSERT_TRUE(saved.LoadProfileData());
    ASSERT_EQ(saved.GetBackupItems()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(counts[i]);
        TBackupItem* item = saved.GetBackupItem(i);
        EXPECT_EQ(item->CustomTitle, QString("MySQL - 127.0.0.1 - many%1").arg(counts[i]));
        const TZEVNodeList* nodes = item->GetAdvancedPluginItemData()->GetNodeList();
        ASSERT_EQ(nodes->Count(), counts[i]);
        EXPECT_EQ(nodes->GetItem(0)->Title, "Table " + table(0));
        EXPECT_EQ(nodes->GetItem(counts[i] - 1)->Title, "Table " + table(counts[i] - 1));
    }
    server.TearDown();
}

} // namespace

} // namespace mysqlplugin_test
