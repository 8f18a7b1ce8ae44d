/*
 * Checks a progress dialog from its percent arithmetic to its log, its Cancel button and the way
 * it closes. Tests set the dialog's public fields directly and then act on its child widgets,
 * found by object name. A plain close() is refused until AllowClose is set, so tests set it before
 * closing, while a Cancel click with CloseOnCancel on closes the dialog by itself. The override
 * cursor and the dialog factory are global, so the tests that change them also clear them.
 */
#include "foundation/zevapplog.h"
#include "frmgeneralprogress.h"
#include "zevbdatamodule.h"

#include <QApplication>
#include <QLabel>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

namespace frmgeneralprogress_test {

namespace {
void Grab(QWidget* w, const char* name)
{
    // The folder is a string literal joined to the pattern at compile time. The result of save()
    // is not looked at, so a picture that cannot be written does not fail the test.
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
    // The percent is rounded down: 25,000,000 of 30,000,000 is 83.3 and shows 83. Multiplying that
    // position by 100 first gives 2,500,000,000, more than an int32_t holds, so the sum needs a
    // wider type. A zero or negative maximum gives 0 instead of a division.
    struct Case {
        int32_t max, position, percent;
    } cases[] = {{0, 5, 0}, {20, 5, 25}, {30'000'000, 5, 0}, {30'000'000, 25'000'000, 83}, {-3, 5, 0}};
    for (const Case& c : cases) {
        d.Max = c.max;
        d.SetPosition(c.position);
        // The position is kept as given even when the maximum makes no sense, as with 5 of -3.
        EXPECT_EQ(d.Position, c.position);
        EXPECT_EQ(bar->value(), c.percent) << c.max << " " << c.position;
    }
}

TEST(GeneralProgressDialog, SimpleAndWithLog)
{
    // Declared before the dialogs, so it is destroyed after them.
    TZEVBDataModule dm;
    TfrmGeneralProgress simple;
    simple.SetProgressVisible(true);
    simple.SetInfoText("Reading /home/user/Documents/a rather long folder name/with more levels/file.txt");
    simple.ShowSimple();
    simple.SetPercent(40);
    // Without the log a line is discarded, not stored for later, so the model stays empty.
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
    // Images alternate between 0 and 1 and only the last line gets 2, so finding 2 at row 39 shows
    // that each row keeps its own image.
    for (int i = 0; i < 40; ++i)
        withLog.AddLogLine(QStringLiteral("Copied file %1").arg(i), i == 39 ? 2 : i % 2);
    ASSERT_EQ(withLog.LogModel()->Count(), 40);
    EXPECT_EQ(withLog.LogModel()->index(39).data(TZEVLogTreeModel::ImageIndexRole).toInt(), 2);
    auto* tv = withLog.findChild<QTreeView*>("tvLog");
    // Gives the event loop time to lay out and scroll the list before positions are read.
    QTest::qWait(20);
    // Scrolled to the last line.
    EXPECT_TRUE(tv->viewport()->rect().intersects(tv->visualRect(tv->model()->index(39, 0))));
    // With the first row out of view, the list must be longer than the window, so the last row is
    // visible because of scrolling and not because everything fits.
    EXPECT_FALSE(tv->viewport()->rect().intersects(tv->visualRect(tv->model()->index(0, 0))));
    EXPECT_EQ(tv->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Message"));
    // Finishing also enables the button that SetCancelEnabled(false) had turned off, otherwise the
    // user could not close the window.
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

// The copy window's long lines (a sentence naming a file in the way, a path longer than the
// window) wrap at the log's width, as narrow as it is made; what still does not fit is shortened
// in the middle, keeping the file's name, and the whole line is the row's tooltip.
TEST(GeneralProgressDialog, LongLogLinesWrapWithTheWholeTextAtHand)
{
    TZEVBDataModule dm;
    TfrmGeneralProgress d;
    d.SetProgressVisible(true);
    d.ShowWithLog();
    const QString shortLine = QStringLiteral("Copying");
    const QString longLine =
        QStringLiteral("Not copied, a file of that name is already there and is kept: /media/backup/archives of the "
                       "office/copies made by the nightly job/2026-12-17/a profile with a long name/"
                       "a profile with a long name (full) 2026-12-17.zip");
    d.AddLogLine(shortLine, 0);
    d.AddLogLine(longLine, 2);
    auto* tv = d.findChild<QTreeView*>("tvLog");
    ASSERT_TRUE(tv);
    // The same dialog is narrowed from 394 to 300 with its lines already in place, so row heights
    // must be worked out again on a resize.
    for (const int width : {394, 300}) {
        d.resize(width, d.height());
        QTest::qWait(50);
        const QModelIndex one = tv->model()->index(0, 0);
        const QModelIndex two = tv->model()->index(1, 0);
        // The short line fits on one row at both widths and serves as the measure of a single
        // line.
        const int line = tv->visualRect(one).height();
        // As high as its words wrapped at this width need (measured on the whole width, a bound
        // below what the row's narrower text area needs).
        const int need = tv->fontMetrics()
                             .boundingRect(QRect(0, 0, tv->viewport()->width(), 10000), Qt::TextWordWrap, longLine)
                             .height();
        EXPECT_GE(tv->visualRect(two).height(), need) << width;
        EXPECT_GT(tv->visualRect(two).height(), 2 * line) << width;
        // A row reaching past the viewport would mean the text runs on sideways instead of
        // wrapping.
        EXPECT_TRUE(tv->visualRect(two).right() <= tv->viewport()->width()) << width;
        // The whole line at hand, shown as plain text.
        const QString tip = two.data(Qt::ToolTipRole).toString();
        // The end and the start of the line are looked for separately, so whatever the tooltip
        // puts around the text does not matter.
        EXPECT_TRUE(tip.contains(QStringLiteral("a profile with a long name (full) 2026-12-17.zip"))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QStringLiteral("Not copied, a file of that name is already there"))) << tip.toStdString();
    }
    Grab(&d, "generalprogress_longlines");
    d.AllowClose = true;
    d.close();
}

TEST(GeneralProgressDialog, CancelAndClose)
{
    // Declared before the dialog, which is given its address, so the flag outlives it.
    std::atomic<bool> flag{false};
    TfrmGeneralProgress d;
    d.CloseOnCancel = false;
    d.CancelFlag = &flag;
    d.ShowSimple();
    // close() and Alt+F4 are refused.
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(d.isVisible());
    // With CloseOnCancel off, a click only asks for a stop: Running goes false and the flag is
    // set, but the window stays until the work has ended.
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
    // The click gave this permission itself; the test never set it.
    EXPECT_TRUE(d.AllowClose);

    // Escape is a Cancel click.
    TfrmGeneralProgress e;
    // CloseOnCancel keeps its default and no flag is given, so Escape both stops and hides the
    // dialog, and must work without a flag.
    e.ShowSimple();
    e.activateWindow();
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.Running);
    EXPECT_FALSE(e.isVisible());
}

TEST(GeneralProgressDialog, CursorRestoredOnHide)
{
    // Qt keeps override cursors on a stack. The arrow is in force when the dialog is shown and
    // must be back once it hides, although a wait cursor was put on top meanwhile.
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
    // Each call removes one entry, so the loop empties the stack and the second case starts with
    // no override at all.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    {
        TfrmGeneralProgress d;
        d.ShowSimple();
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        d.AllowClose = true;
        d.close();
        // Null means that no override is left, as it was before the dialog was shown.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST(GeneralProgressDialog, MadeByTheFactory)
{
    InstallGeneralProgressDialog();
    std::atomic<bool> cancelled{false};
    auto dialog = CreateGeneralProgress();
    // The dialog is driven through its general interface; the cast is needed only to reach the
    // button and the visibility of the real form.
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
    // An empty factory is put back because the setting is global and would outlast this test.
    SetGeneralProgressFactory({});
}

} // namespace frmgeneralprogress_test
