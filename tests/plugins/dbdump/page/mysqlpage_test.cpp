// The MySQL item page and its dialogs offscreen against the private server, driven through their
// widgets: the saved item shown with the server's tables, the database dialog, the field checks,
// the options, a server that never answers (the GUI thread keeps serving events) and the item
// data the page saves. Every window is grabbed into the screens folder.
#include "loopwatch.h"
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

namespace mysqlpage_test {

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
    static void WaitLoaded(TfrmMySQLPLuginMain& page)
    {
        QElapsedTimer clock;
        clock.start();
        while (page.Loading() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(page.Loading());
    }
    // What an Update of the page measured: the longest pause of the GUI thread (a 50 ms timer;
    // processor time spent, and wall time against a server that holds the connect for its 30 s
    // time-out), whether the page was disabled meanwhile, and how long the wait went on after the
    // progress dialog's Cancel (-1: no dialog).
    struct TCancelled {
        double LongestPauseCpuMs = 0;
        double ReferenceMs = 0;
        qint64 LongestPauseMs = 0;
        qint64 CancelToEndMs = -1;
        bool DisabledMeanwhile = false;
        void Expect() const
        {
            ASSERT_GE(CancelToEndMs, 0) << "no progress dialog to cancel";
            EXPECT_LE(CancelToEndMs, 8000) << "Cancel did not end the wait";
            EXPECT_TRUE(CpuWithinReferences(LongestPauseCpuMs, ReferenceMs, 25));
            EXPECT_LE(LongestPauseMs, 8000) << "the GUI thread waited without serving events";
            EXPECT_TRUE(DisabledMeanwhile);
        }
    };
    // Clicks Update; the progress dialog's Cancel is pressed as soon as it shows.
    static TCancelled ClickAndCancel(TfrmMySQLPLuginMain& page, const QString& screen)
    {
        TCancelled out;
        QElapsedTimer sinceCancel;
        TZEVLoopWatch loop(50, [&] {
            out.DisabledMeanwhile = out.DisabledMeanwhile || !page.isEnabled();
            QWidget* progress = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == "frmMySQLProgress")
                    progress = w;
            if (progress && !sinceCancel.isValid()) {
                Screen(progress, screen);
                sinceCancel.start();
                Find<QPushButton>(progress, "btnCancel")->click();
            }
        });
        QTest::mouseClick(Find<QPushButton>(&page, "btnMySqlUpdateTables"), Qt::LeftButton);
        loop.Stop();
        out.LongestPauseCpuMs = loop.LongestCpuMs();
        out.ReferenceMs = loop.ReferenceMs();
        out.LongestPauseMs = loop.LongestWallMs();
        if (sinceCancel.isValid())
            out.CancelToEndMs = sinceCancel.elapsed();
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
    PointAtServer(p);
    p.MySQLDatabase = "pg";
    p.GetMySQLTables()->SetItems({"orders", "gone"});
    page.resize(page.sizeHint().expandedTo(QSize(420, 480)));
    page.show();
    page.LoadFromParams();
    WaitLoaded(page);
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

// Update on a server that never greets: the GUI thread keeps turning (it neither computes for
// more than 250 ms between turns of a 50 ms timer nor waits on the server), the progress dialog's
// Cancel ends the connect long before its time-out and the page says it cannot connect.
TEST_F(MySQLPage, AServerThatNeverGreetsLeavesTheGuiServingEventsAndCancelEndsIt)
{
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TfrmMySQLPLuginMain page;
    page.show();
    Fill(page, QString::number(silent.Port));
    QTest::keyClicks(Find<QLineEdit>(&page, "edtMySQLDatabase"), "pg");
    const TCancelled probe = ClickAndCancel(page, "mysql_page_progress");
    probe.Expect();
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(Boxes(), QStringList{"Cannot connect to MySQL server."});
}

// Update on a server that takes the login and then hangs on the table listing (a proxy in front
// of the private server): Cancel ends the listing at once, the page says it was aborted,
// and the next Update against the server itself lists the tables again.
TEST_F(MySQLPage, CancelEndsATableListingThatHangsAfterTheConnect)
{
    testservers::TestServer proxy;
    ASSERT_TRUE(StartStallProxy(proxy, "SHOW FULL TABLES"));
    TfrmMySQLPLuginMain page;
    page.show();
    Fill(page, QString::number(proxy.Port));
    QTest::keyClicks(Find<QLineEdit>(&page, "edtMySQLDatabase"), "pg");
    const TCancelled probe = ClickAndCancel(page, "mysql_page_listing_progress");
    probe.Expect();
    EXPECT_TRUE(page.isEnabled());
    EXPECT_EQ(Boxes(), QStringList{"Operation aborted."});
    auto* list = Find<QListWidget>(&page, "lbMySqlTables");
    EXPECT_EQ(list->count(), 0);

    auto* port = Find<QLineEdit>(&page, "edtMySqlPort");
    port->clear();
    QTest::keyClicks(port, QString::number(MySQLServer::Port));
    QTest::mouseClick(Find<QPushButton>(&page, "btnMySqlUpdateTables"), Qt::LeftButton);
    EXPECT_EQ(Rows(list), (QStringList{"items", "notes", "orders"}));
    EXPECT_EQ(Boxes().size(), 1);
}

// A saved item whose server never greets: the page is there at once with the saved tables, its
// controls off and the busy bar on while the connect waits; deleting it then ends the connect
// without waiting for its time-out, and its answer never reaches the page.
TEST_F(MySQLPage, LoadingFromASilentServerShowsThePageAtOnceAndClosingEndsTheConnect)
{
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    auto page = std::make_unique<TfrmMySQLPLuginMain>();
    TZEVMySQLParams& p = page->Params();
    PointAtServer(p, silent.Port, false);
    p.MySQLDatabase = "pg";
    p.GetMySQLTables()->SetItems({"orders", "notes"});
    page->show();
    QElapsedTimer clock;
    clock.start();
    page->LoadFromParams();
    // Waiting for the server would take its 30 s connect time-out.
    EXPECT_LT(clock.elapsed(), 8000) << "the page waited for the server before showing";
    EXPECT_TRUE(page->Loading());
    EXPECT_EQ(Rows(Find<QListWidget>(page.get(), "lbMySqlTables"), true), (QStringList{"orders", "notes"}));
    EXPECT_FALSE(Find<QLineEdit>(page.get(), "edtMySqlServer")->isEnabled());
    EXPECT_TRUE(Find<QWidget>(page.get(), "pbMySQLBusy")->isVisible());
    QTest::qWait(300); // the connect is waiting on the server by now
    Screen(page.get(), "mysql_page_loading");
    clock.restart();
    page.reset();
    EXPECT_LT(clock.elapsed(), 8000) << "closing waited for the server";
    QTest::qWait(200); // an answer posted meanwhile would arrive now
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
}

// The first connect of a saved item has its own Cancel beside the busy bar: it ends the wait,
// gives the fields back and reports no failed connect.
TEST_F(MySQLPage, CancelBesideTheBusyBarEndsTheFirstConnect)
{
    testservers::SilentServer silent;
    ASSERT_GT(silent.Port, 0);
    TfrmMySQLPLuginMain page;
    TZEVMySQLParams& p = page.Params();
    PointAtServer(p, silent.Port);
    p.MySQLDatabase = "pg";
    page.show();
    page.LoadFromParams();
    ASSERT_TRUE(page.Loading());
    auto* cancel = Find<QPushButton>(&page, "btnMySQLCancelConnect");
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    QTest::qWait(300); // the connect is waiting on the server by now
    Screen(&page, "mysql_page_loading_cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    WaitLoaded(page);
    EXPECT_TRUE(Find<QLineEdit>(&page, "edtMySqlServer")->isEnabled());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();

    // The next connect is not cancelled by the old press: the real server lists its tables.
    auto* port = Find<QLineEdit>(&page, "edtMySqlPort");
    port->clear();
    QTest::keyClicks(port, QString::number(MySQLServer::Port));
    QTest::mouseClick(Find<QPushButton>(&page, "btnMySqlUpdateTables"), Qt::LeftButton);
    EXPECT_EQ(Rows(Find<QListWidget>(&page, "lbMySqlTables")), (QStringList{"items", "notes", "orders"}));
}

TEST_F(MySQLPage, SavingTheItemGivesTitleAndTableNodes)
{
    QWidget panel;
    panel.resize(480, 520);
    panel.show();
    TZEVPluginApplication app;
    app.SetParentWnd(intptr_t(&panel));
    TZEVMySQLParams p;
    PointAtServer(p);
    p.MySQLDatabase = "pg";
    p.GetMySQLTables()->SetItems({"orders"});
    app.ItemData()->PluginData = p.GetXML();
    app.ItemData()->PrefixItemStr = "MySQL";
    app.CmdOptions()->DialogWidth = panel.width();
    app.CmdOptions()->DialogHeight = panel.height();
    ASSERT_EQ(app.ShowConfigForm(), 0);
    QWidget* page = panel.findChild<QWidget*>("frmMySQLPLuginMain");
    ASSERT_NE(page, nullptr);
    // The page is there at once; the server's tables follow.
    auto* mysqlPage = qobject_cast<TfrmMySQLPLuginMain*>(page);
    ASSERT_NE(mysqlPage, nullptr);
    WaitLoaded(*mysqlPage);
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

} // namespace mysqlpage_test
