#include "foundation/zevapplog.h"
#include "frmgeneralprogress.h"
#include "zevbdatamodule.h"

#include <QApplication>
#include <QLabel>
#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

namespace frmgeneralprogress_test {

namespace {
void Grab(QWidget* w, const char* name)
{
    w->grab().save(QStringLiteral(ZEVB_SCREENS_DIR "/%1.png").arg(name));
}

QPushButton* CancelButton(TfrmGeneralProgress& d)
{
    return d.findChild<QPushButton*>("btnCancel");
}
} // namespace

TEST(GeneralProgressDialog, PositionPercent)
{
    TfrmGeneralProgress d;
    auto* bar = d.findChild<QProgressBar*>("pbMain");
    ASSERT_TRUE(bar);
    struct Case {
        int32_t max, position, percent;
    } cases[] = {{0, 5, 0}, {20, 5, 25}, {30'000'000, 5, 0}, {30'000'000, 25'000'000, 83}, {-3, 5, 0}};
    for (const Case& c : cases) {
        d.Max = c.max;
        d.SetPosition(c.position);
        EXPECT_EQ(d.Position, c.position);
        EXPECT_EQ(bar->value(), c.percent) << c.max << " " << c.position;
    }
}

TEST(GeneralProgressDialog, SimpleAndWithLog)
{
    TZEVBDataModule dm;
    TfrmGeneralProgress simple;
    simple.SetProgressVisible(true);
    simple.SetInfoText("Reading /home/user/Documents/a rather long folder name/with more levels/file.txt");
    simple.ShowSimple();
    simple.SetPercent(40);
    simple.AddLogLine("dropped", 0);
    EXPECT_EQ(simple.LogModel()->Count(), 0);
    EXPECT_FALSE(simple.findChild<QWidget*>("pnlLog")->isVisible());
    QTest::qWait(20);
    Grab(&simple, "generalprogress_simple");
    EXPECT_FALSE(simple.findChild<QWidget*>("Animate")->isVisible());

    TfrmGeneralProgress withLog;
    withLog.CloseOnCancel = false;
    withLog.SetCancelEnabled(false);
    withLog.SetProgressVisible(true);
    withLog.SetInfoText("Copying archives to /media/backup/archive copies");
    withLog.ShowWithLog();
    withLog.SetPercent(1);
    for (int i = 0; i < 40; ++i)
        withLog.AddLogLine(QStringLiteral("Copied file %1").arg(i), i == 39 ? 2 : i % 2);
    ASSERT_EQ(withLog.LogModel()->Count(), 40);
    EXPECT_EQ(withLog.LogModel()->index(39).data(TZEVLogTreeModel::ImageIndexRole).toInt(), 2);
    auto* tv = withLog.findChild<QTreeView*>("tvLog");
    QTest::qWait(20);
    // Scrolled to the last line.
    EXPECT_TRUE(tv->viewport()->rect().intersects(tv->visualRect(tv->model()->index(39, 0))));
    EXPECT_FALSE(tv->viewport()->rect().intersects(tv->visualRect(tv->model()->index(0, 0))));
    EXPECT_EQ(tv->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Message"));
    withLog.SetFinished();
    EXPECT_EQ(withLog.windowTitle(), QStringLiteral("Finished"));
    EXPECT_EQ(CancelButton(withLog)->text(), QStringLiteral("Close"));
    EXPECT_TRUE(CancelButton(withLog)->isEnabled());
    Grab(&withLog, "generalprogress_log");
    withLog.AllowClose = true;
    withLog.close();
    simple.AllowClose = true;
    simple.close();
}

// A line longer than the window (a copy naming the file in its way) is never cut: its column is
// as wide as the line, reached by scrolling sideways.
TEST(GeneralProgressDialog, LongLogLinesAreWhole)
{
    TfrmGeneralProgress d;
    d.ShowWithLog();
    const QString line = QStringLiteral("Not copied, a file of that name is already there and is kept: ")
                         + QStringLiteral("/media/backup/").repeated(12) + QStringLiteral("daily archive.zip");
    d.AddLogLine(QStringLiteral("Copying: daily archive.zip"), 0);
    d.AddLogLine(line, 2);
    QTest::qWait(20);
    auto* tv = d.findChild<QTreeView*>("tvLog");
    const int width = tv->fontMetrics().horizontalAdvance(line);
    ASSERT_GT(width, tv->viewport()->width());
    EXPECT_GT(tv->header()->sectionSize(0), width);
    EXPECT_GT(tv->horizontalScrollBar()->maximum(), 0);
    Grab(&d, "generalprogress_longline");
    d.AllowClose = true;
    d.close();
}

TEST(GeneralProgressDialog, CancelAndClose)
{
    std::atomic<bool> flag{false};
    TfrmGeneralProgress d;
    d.CloseOnCancel = false;
    d.CancelFlag = &flag;
    d.ShowSimple();
    // close() and Alt+F4 are refused.
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(d.isVisible());
    QTest::mouseClick(CancelButton(d), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.Running);
    EXPECT_TRUE(flag.load());
    EXPECT_FALSE(d.AllowClose);
    // After SetFinished with CloseOnCancel the same button closes it.
    d.SetFinished();
    d.CloseOnCancel = true;
    QTest::mouseClick(CancelButton(d), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.AllowClose);

    // Escape is a Cancel click.
    TfrmGeneralProgress e;
    e.ShowSimple();
    e.activateWindow();
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.Running);
    EXPECT_FALSE(e.isVisible());
}

TEST(GeneralProgressDialog, CursorRestoredOnHide)
{
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    {
        TfrmGeneralProgress d;
        d.ShowSimple();
        QGuiApplication::setOverrideCursor(Qt::WaitCursor); // the owner changes it meanwhile
        d.AllowClose = true;
        d.close();
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    }
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    {
        TfrmGeneralProgress d;
        d.ShowSimple();
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        d.AllowClose = true;
        d.close();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST(GeneralProgressDialog, MadeByTheFactory)
{
    InstallGeneralProgressDialog();
    std::atomic<bool> cancelled{false};
    auto dialog = CreateGeneralProgress();
    auto* form = dynamic_cast<TfrmGeneralProgress*>(dialog.get());
    ASSERT_TRUE(form);
    dialog->SetCancelFlag(&cancelled);
    dialog->SetMayClose(false);
    dialog->SetInfoText("Working");
    dialog->ShowSimple();
    EXPECT_EQ(dialog->InfoText(), QStringLiteral("Working"));
    QTest::mouseClick(CancelButton(*form), Qt::LeftButton);
    EXPECT_TRUE(cancelled.load());
    EXPECT_FALSE(form->isVisible()); // CloseOnCancel is on by default
    SetGeneralProgressFactory({});
}

} // namespace frmgeneralprogress_test
