// The MySQL item page and its dialogs offscreen against the private server, driven through their
// widgets: the saved item shown with the server's tables, the database dialog, the field checks,
// the options, a server that never answers (the GUI thread keeps serving events) and the item
// data the page saves. Every window is grabbed into the screens folder.
#include "mainformmysqlplugin.h"
#include "mysqltestserver.h"
#include "zevbuttonedit.h"
#include "zevdialogqueue.h"
#include "zevmessagebox.h"
#include "zevpluginapplication.h"
#include "zevcommon.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace mysqltest;

namespace {

int RegisterServer = (::testing::AddGlobalTestEnvironment(new MySQLServer), 0);

void Screen(QWidget* w, const QString& name)
{
    w->grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/") + name + ".png");
}

// Runs action on the next modal dialog of class T once it is up; polls, since the page runs its
// own short event loops before the dialog opens.
template <class T>
void WhenDialog(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

template <class W>
W* Find(QWidget* root, const char* name)
{
    W* w = root->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QStringList Rows(QListWidget* list, bool checkedOnly = false)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (!checkedOnly || list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->text();
    return out;
}

class MySQLPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TMySQLBackUp::LibraryFolder = QStringLiteral(ZEVB_PLUGINS_DIR);
        SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    }
    void SetUp() override
    {
        ASSERT_GT(MySQLServer::Port, 0) << "the MariaDB test server did not start";
        TZEVDialogQueue::Instance().Clear();
        TZEVDialogQueue::Instance().Strict = true;
        Sql("DROP DATABASE IF EXISTS pg; CREATE DATABASE pg");
        Sql("CREATE TABLE orders (a INT); CREATE TABLE items (b INT); CREATE TABLE notes (c INT)", "pg");
    }
    void TearDown() override { TZEVDialogQueue::Instance().Clear(); }

    QStringList Boxes() const
    {
        QStringList out;
        for (const auto& box : TZEVDialogQueue::Instance().Shown)
            out << box.Text;
        return out;
    }
    void Fill(TfrmMySQLPLuginMain& page, const QString& port = QString::number(MySQLServer::Port))
    {
        QTest::keyClicks(Find<QLineEdit>(&page, "edtMySqlServer"), "127.0.0.1");
        Find<QLineEdit>(&page, "edtMySqlPort")->clear();
        QTest::keyClicks(Find<QLineEdit>(&page, "edtMySqlPort"), port);
        QTest::keyClicks(Find<QLineEdit>(&page, "edtMySqlUser"), kUser);
        QTest::keyClicks(Find<QLineEdit>(&page, "edtMySqlPassword"), kPassword);
    }
};

TEST_F(MySQLPage, ASavedItemShowsTheServersTablesAndWarnsOfMissingOnes)
{
    TfrmMySQLPLuginMain page;
    TZEVMySQLParams& p = page.Params();
    p.MySQLServer = "127.0.0.1";
    p.MySQLPort = MySQLServer::Port;
    p.MySQLAccountName = kUser;
    p.SetPassword(kPassword);
    p.MySQLDatabase = "pg";
    p.GetMySQLTables()->SetItems({"orders", "gone"});
    page.resize(page.sizeHint().expandedTo(QSize(420, 480)));
    page.show();
    page.LoadFromParams();
    auto* list = Find<QListWidget>(&page, "lbMySqlTables");
    EXPECT_EQ(Rows(list), (QStringList{"items", "notes", "orders"}));
    EXPECT_EQ(Rows(list, true), QStringList{"orders"});
    EXPECT_EQ(Boxes(), QStringList{"Table does not exist in this database.\r\ngone"});
    EXPECT_EQ(Find<QLineEdit>(&page, "edtMySqlPassword")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Find<QPushButton>(&page, "btnOk")->isVisible());
    Screen(&page, "mysql_page");

    // "Always include all" ticks every table and locks the list.
    QTest::mouseClick(Find<QCheckBox>(&page, "cbMySQLAllTables"), Qt::LeftButton);
    EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(Rows(list, true).size(), 3);
    QTest::mouseClick(Find<QCheckBox>(&page, "cbMySQLAllTables"), Qt::LeftButton);
    EXPECT_TRUE(list->isEnabled());
    list->findChild<QAction*>("menuMySQLTablesDeselectAll")->trigger();
    EXPECT_TRUE(Rows(list, true).isEmpty());
    list->item(1)->setCheckState(Qt::Checked);
    page.SaveToParams();
    EXPECT_EQ(p.GetMySQLTables()->Items(), QStringList{"notes"});
    EXPECT_FALSE(p.GetXML().contains(kPassword.toUtf8()));
    EXPECT_EQ(p.GetPassword(), kPassword);
}

TEST_F(MySQLPage, TheDatabaseButtonChecksTheFieldsThenListsTheDatabases)
{
    TfrmMySQLPLuginMain page;
    page.show();
    auto* database = Find<TZEVButtonEdit>(&page, "edtMySQLDatabase");
    database->ButtonClick();
    EXPECT_EQ(Boxes(), QStringList{"Please enter the server name or IP address."});
    Fill(page, "0");
    database->ButtonClick();
    EXPECT_EQ(Boxes().last(), "Please enter the server port number.");
    Find<QLineEdit>(&page, "edtMySqlPort")->clear();
    page.SaveToParams();
    EXPECT_EQ(page.Params().MySQLPort, 3306);

    QTest::keyClicks(Find<QLineEdit>(&page, "edtMySqlPort"), QString::number(MySQLServer::Port));
    const int boxes = Boxes().size();
    bool emptyOkRefused = false;
    WhenDialog<QDialog>([&](QDialog* dialog) {
        Screen(dialog, "mysql_databases");
        auto* list = Find<QListWidget>(dialog, "lbMySqlDatabases");
        EXPECT_TRUE(Rows(list).contains("pg"));
        QTest::mouseClick(Find<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
        emptyOkRefused = dialog->isVisible() && Boxes().size() == boxes + 1 &&
                         Boxes().last() == "Please select a database.";
        list->setCurrentItem(list->findItems("pg", Qt::MatchExactly).value(0));
        QTest::mouseClick(Find<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    });
    database->ButtonClick();
    EXPECT_TRUE(emptyOkRefused);
    EXPECT_EQ(database->text(), "pg");
    auto* list = Find<QListWidget>(&page, "lbMySqlTables");
    EXPECT_EQ(Rows(list, true), (QStringList{"items", "notes", "orders"}));

    // An empty database: the warning, an empty list.
    Sql("CREATE DATABASE IF NOT EXISTS emptydb");
    database->setText("emptydb");
    QTest::mouseClick(Find<QPushButton>(&page, "btnMySqlUpdateTables"), Qt::LeftButton);
    EXPECT_EQ(Boxes().last(), "Database does not contain any table.");
    EXPECT_EQ(list->count(), 0);
    Sql("DROP DATABASE emptydb");
}

TEST_F(MySQLPage, TheOptionsDialogEditsTheDumpOptions)
{
    TfrmMySQLPLuginMain page;
    page.show();
    WhenDialog<QDialog>([&](QDialog* dialog) {
        auto* where = Find<QLineEdit>(dialog, "edtSQLWhere");
        EXPECT_FALSE(where->isEnabled());
        QTest::keyClick(Find<QCheckBox>(dialog, "cbUseSQLWhere"), Qt::Key_Space);
        EXPECT_TRUE(where->isEnabled());
        QTest::keyClicks(where, "a > 1 AND b = 'x'");
        QTest::mouseClick(Find<QCheckBox>(dialog, "cbUseSameSQL"), Qt::LeftButton);
        QTest::mouseClick(Find<QCheckBox>(dialog, "cbUseCreateTable"), Qt::LeftButton);
        Screen(dialog, "mysql_options");
        QTest::mouseClick(Find<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(&page, "btnMySQLOptions"), Qt::LeftButton);
    const TZEVMySQLParams& p = page.Params();
    EXPECT_TRUE(p.UseSQLWhere);
    EXPECT_EQ(p.SQLWhere, "a > 1 AND b = 'x'");
    EXPECT_TRUE(p.UseSameSQL);
    EXPECT_FALSE(p.UseCreateTable);

    // Cancel changes nothing.
    WhenDialog<QDialog>([&](QDialog* dialog) {
        QTest::keyClick(Find<QCheckBox>(dialog, "cbUseSQLWhere"), Qt::Key_Space);
        QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(&page, "btnMySQLOptions"), Qt::LeftButton);
    EXPECT_TRUE(p.UseSQLWhere);
}

TEST_F(MySQLPage, AServerThatNeverGreetsLeavesTheGuiServingEvents)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TfrmMySQLPLuginMain page;
    page.show();
    Fill(page, QString::number(ntohs(address.sin_port)));
    int ticks = 0;
    bool disabledMeanwhile = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        disabledMeanwhile = disabledMeanwhile || !page.isEnabled();
    });
    timer.start(100);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(page.ConnectFromFields());
    EXPECT_GT(ticks, 10) << "the GUI thread waited without serving events";
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(Boxes(), QStringList{"Cannot connect to MySQL server."});
    ::close(listener);
}

TEST_F(MySQLPage, SavingTheItemGivesTitleAndTableNodes)
{
    QWidget panel;
    panel.resize(480, 520);
    panel.show();
    TZEVPluginApplication app;
    app.SetParentWnd(intptr_t(&panel));
    TZEVMySQLParams p;
    p.MySQLServer = "127.0.0.1";
    p.MySQLPort = MySQLServer::Port;
    p.MySQLAccountName = kUser;
    p.SetPassword(kPassword);
    p.MySQLDatabase = "pg";
    p.GetMySQLTables()->SetItems({"orders"});
    app.ItemData()->PluginData = p.GetXML();
    app.ItemData()->PrefixItemStr = "MySQL";
    app.CmdOptions()->DialogWidth = panel.width();
    app.CmdOptions()->DialogHeight = panel.height();
    ASSERT_EQ(app.ShowConfigForm(), 0);
    QWidget* page = panel.findChild<QWidget*>("frmMySQLPLuginMain");
    ASSERT_NE(page, nullptr);
    Screen(&panel, "mysql_page_embedded");
    auto* list = Find<QListWidget>(page, "lbMySqlTables");
    list->findItems("items", Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);
    ASSERT_EQ(app.SaveConfig(), 0);
    const TZEVAdvancedPluginItemData* data = app.ItemData();
    EXPECT_EQ(data->CustomTitle, "MySQL - 127.0.0.1 - pg");
    EXPECT_TRUE(data->CustomItemStr.startsWith("MySQL_")) << data->CustomItemStr.toStdString();
    ASSERT_EQ(data->GetNodeList()->Count(), 2);
    const TZEVNodeItem* node = data->GetNodeList()->GetItem(0);
    EXPECT_EQ(node->Title, "Table items");
    EXPECT_EQ(node->TypeStr, "MySQL Table");
    EXPECT_EQ(node->NodeType, 2);
    EXPECT_EQ(node->NodeID, "0");
    TZEVMySQLParams saved;
    saved.LoadFromXML(data->PluginData);
    EXPECT_EQ(saved.GetMySQLTables()->Items(), (QStringList{"items", "orders"}));
    EXPECT_FALSE(data->PluginData.contains(kPassword.toUtf8()));
    // The page stays until the host has taken the answer (one too long for its buffer is asked
    // for again), then goes.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(panel.findChild<QWidget*>("frmMySQLPLuginMain"), page);
    ASSERT_EQ(app.SaveConfig(), 0);
    EXPECT_EQ(app.ItemData()->GetNodeList()->Count(), 2);
    app.AnswerTaken();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.findChild<QWidget*>("frmMySQLPLuginMain"), nullptr);
}

} // namespace
