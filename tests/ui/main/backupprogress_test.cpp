// The job progress window and the running-jobs view: the window's layouts and modes on their
// own, then inside the running program with real backups and with jobs that wait until the test
// lets them go: the window's labels, end look and log, View Log through a stand-in "xdg-open",
// docking, and the view's rows, pop-up commands and progress cell.
#include "backupsetsmanager.h"
#include "framerunningjobs.h"
#include "frmbackupprogress.h"
#include "frmrunningjobs.h"
#include "listedprofile.h"
#include "mainhooks.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevgradientprogressbar.h"
#include "zevimagesquare.h"
#include "zevbuidesktopui.h"

#include "../../engine/jobs_restore_fixture.h"
#include "../../engine/jobs_testutil.h"

#include "engine/media/zevcdrw.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <atomic>

namespace backupprogress_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// Looks through all descendants of the parent by objectName and by type, so a child with the right
// name but another class counts as missing. A miss is recorded as a test failure, yet the null
// pointer is still returned, since EXPECT does not leave the caller. Without a type argument the
// result is a plain QWidget, which is enough for visibility and size checks.
template <typename T = QWidget>
T* Find(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The button has to exist, as the result of Find is used at once.
QString ButtonText(QObject* parent, const char* name)
{
    return Find<QPushButton>(parent, name)->text();
}

// ---- the window on its own ----------------------------------------------------------------------

TEST(BackupProgressWindow, LayoutByKindNotificationModeAndDocking)
{
    // Counts to OnTop hold the expected visibility of parts of the window. CurrentFile stands for
    // three widgets that come and go together: the bar, the file label and the transfer speed.
    // FirstButton is the expected text of btnHide.
    struct TCase {
        int Kind;
        int Mode;
        bool Docked;
        bool Counts, CurrentFile, Details, OnTop;
        const char* FirstButton;
    };
    // The rows show which input decides what. The counts need a backup in full mode, the
    // current-file widgets need full mode for any of the kinds listed, and docking removes the
    // details button and the on-top box whatever the mode is.
    const TCase cases[] = {
        {jkBackup, progressnotifFull, false, true, true, true, true, "Background"},
        {jkSync, progressnotifFull, false, false, true, true, true, "Background"},
        {jkRestore, progressnotifFull, false, false, true, true, true, "Background"},
        {jkBackup, progressnotifMinimal, false, false, false, true, true, "Background"},
        {jkBackup, progressnotifFull, true, true, true, false, false, "Hide"},
        {jkSync, progressnotifMinimal, true, false, false, false, false, "Hide"},
    };
    QMap<QString, int> minHeight;
    for (const TCase& c : cases) {
        // The name serves as the trace text and also as the key into minHeight. It is built from
        // the numeric values of the enums, for example "kind 0 mode 1 docked 0", so the lookups
        // after the loop depend on those values.
        const QString name = QString("kind %1 mode %2 docked %3").arg(c.Kind).arg(c.Mode).arg(c.Docked);
        SCOPED_TRACE(name.toStdString());
        TfrmBackupProgress w;
        w.SetBackgroundMode(false);
        w.ApplyLayout(c.Mode, c.Docked, c.Kind);
        // The window is never shown in this loop, so isVisible would be false for every child.
        // isHidden reports whether the child itself was hidden and therefore works before a show.
        EXPECT_EQ(!Find(&w, "pnlCountDetails")->isHidden(), c.Counts);
        EXPECT_EQ(!Find(&w, "pbCurrentFile")->isHidden(), c.CurrentFile);
        EXPECT_EQ(!Find(&w, "lblCurrentFile")->isHidden(), c.CurrentFile);
        EXPECT_EQ(!Find(&w, "lblTransferSpeed")->isHidden(), c.CurrentFile);
        EXPECT_EQ(!Find(&w, "btnDetails")->isHidden(), c.Details);
        EXPECT_EQ(!Find(&w, "cbAlwaysOnTop")->isHidden(), c.OnTop);
        EXPECT_TRUE(Find(&w, "btnPause")->isHidden());
        EXPECT_TRUE(Find(&w, "btnLog")->isHidden());
        EXPECT_EQ(ButtonText(&w, "btnHide"), QLatin1String(c.FirstButton));
        if (c.Docked) {
            // A docked window takes its size from the page that holds it, so ApplyLayout must
            // leave no minimum that could stop the page from shrinking.
            EXPECT_EQ(w.minimumSize(), QSize(0, 0));
        } else {
            // Floating: never smaller than the top panel.
            EXPECT_GE(w.minimumHeight(), Find(&w, "pnlTop")->sizeHint().height());
            EXPECT_GT(w.minimumWidth(), 0);
            minHeight[name] = w.minimumHeight();
        }
    }
    // Counts take room; a minimal window is the smallest.
    EXPECT_GT(minHeight["kind 0 mode 1 docked 0"], minHeight["kind 2 mode 1 docked 0"]);
    EXPECT_GT(minHeight["kind 2 mode 1 docked 0"], minHeight["kind 0 mode 0 docked 0"]);

    TfrmBackupProgress minimal;
    minimal.setWindowTitle("Backup - minimal");
    minimal.ApplyLayout(progressnotifMinimal, false, jkBackup);
    minimal.show();
    EXPECT_TRUE(TZEVBProgramHarness::SaveScreen(&minimal, "frmBackupProgress_minimal"));
}

TEST(BackupProgressWindow, ForegroundComesBackTitleBarCloseHidesInBackgroundDockedIgnoresModes)
{
    TfrmBackupProgress w;
    // ApplyLayout comes before the mode call, since whether the window is docked decides what
    // SetBackgroundMode may change. The docked window at the end of this test shows the
    // difference.
    w.ApplyLayout(progressnotifFull, false, jkBackup);
    w.SetBackgroundMode(false);
    EXPECT_EQ(ButtonText(&w, "btnHide"), "Background");
    EXPECT_FALSE(Find(&w, "cbAlwaysOnTop")->isEnabled());
    w.show();
    w.activateWindow();
    // The window system activates windows asynchronously, so the test waits for it. Without this
    // first activation the later check could not tell that the window took the focus back.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return w.isActiveWindow(); }));
    // Another window takes the focus; the foreground window takes it back.
    QWidget other;
    other.show();
    other.activateWindow();
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return w.isActiveWindow(); }));

    // The title-bar button: background mode and hidden, not freed.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isHidden());
    EXPECT_TRUE(w.BackgroundMode());
    EXPECT_EQ(ButtonText(&w, "btnHide"), "Hide");
    EXPECT_TRUE(Find(&w, "cbAlwaysOnTop")->isEnabled());
    // Always on Top only in background mode with the box checked.
    Find<QCheckBox>(&w, "cbAlwaysOnTop")->click();
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    w.SetBackgroundMode(false);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    // A background window stays where it is when another takes the focus.
    w.SetBackgroundMode(true);
    // The close above hid the window. It has to be visible again, or its not being active would
    // prove nothing about background mode.
    w.show();
    other.activateWindow();
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return other.isActiveWindow(); }));
    EXPECT_FALSE(w.isActiveWindow());

    // Details collapse to the top panel and come back.
    w.resize(600, 500);
    Find<QPushButton>(&w, "btnDetails")->click();
    EXPECT_EQ(ButtonText(&w, "btnDetails"), "Show Details");
    EXPECT_TRUE(Find(&w, "pnlBottom")->isHidden());
    EXPECT_LT(w.height(), 500);
    Find<QPushButton>(&w, "btnDetails")->click();
    EXPECT_EQ(ButtonText(&w, "btnDetails"), "Hide Details");
    EXPECT_FALSE(Find(&w, "pnlBottom")->isHidden());

    TfrmBackupProgress docked;
    docked.ApplyLayout(progressnotifFull, true, jkBackup);
    // The counter is connected before the mode and details calls, so a final value of 1 also shows
    // that none of those calls reported a hide; the click on btnHide alone did.
    int hides = 0;
    docked.OnHide = [&] { ++hides; };
    docked.SetBackgroundMode(false);
    // Each call from here to the second mode switch would change a floating window. Docked, the
    // button keeps its "Hide" text, the details stay shown and no on-top flag appears, even with
    // the box ticked.
    docked.SetDetailsShown(false);
    Find<QCheckBox>(&docked, "cbAlwaysOnTop")->setChecked(true);
    docked.SetBackgroundMode(true);
    EXPECT_EQ(ButtonText(&docked, "btnHide"), "Hide");
    EXPECT_FALSE(Find(&docked, "pnlBottom")->isHidden());
    EXPECT_FALSE(docked.windowFlags() & Qt::WindowStaysOnTopHint);
    Find<QPushButton>(&docked, "btnHide")->click();
    EXPECT_EQ(hides, 1);
}

TEST(BackupProgressWindow, PhaseColoursAndTheFinishedLookByResult)
{
    struct TCase {
        int Result;
        int Icon;
    };
    // The last row uses a result that is none of the three named ones, as its different expected
    // icon shows. It pins the fallback: icon 0, with the rest of the finished look unchanged.
    for (const TCase& c : {TCase{jrSuccess, 20}, TCase{jrErrors, 21}, TCase{jrAborted, 15}, TCase{5, 0}}) {
        SCOPED_TRACE(c.Result);
        TfrmBackupProgress w;
        w.ApplyLayout(progressnotifFull, false, jkBackup);
        w.SetBackgroundMode(false);
        // Find checks for a QProgressBar and no more, and static_cast has no check at run time, so
        // the form has to create both bars as TZEVGradientProgressBar.
        auto* total = static_cast<TZEVGradientProgressBar*>(Find<QProgressBar>(&w, "pbTotal"));
        auto* file = static_cast<TZEVGradientProgressBar*>(Find<QProgressBar>(&w, "pbCurrentFile"));
        TZEVJobProgress p;
        // Phase 6 recolours the current-file bar and leaves the total bar alone. It is sent before
        // phase 5, so the next step also proves that the second phase overwrites the colours left
        // by the first, on both bars.
        p.Phase = 6;
        w.ShowJobEvent(jePhase, p, QString());
        EXPECT_EQ(file->ColourFrom(), QColor(0xFF8080));
        EXPECT_EQ(file->ColourTo(), QColor(0xFF0000));
        EXPECT_NE(total->ColourTo(), QColor(0xFF0000));
        p.Phase = 5;
        w.ShowJobEvent(jePhase, p, QString());
        for (auto* bar : {total, file}) {
            EXPECT_EQ(bar->ColourFrom(), QColor(0x93DBBC));
            EXPECT_EQ(bar->ColourTo(), QColor(0x3BB480));
        }
        // The label gets a text first, so that finding it empty afterwards shows that ShowFinished
        // cleared it.
        Find<QLabel>(&w, "lblTransferSpeed")->setText("1.0 MB/s");
        w.ShowFinished(c.Result);
        EXPECT_TRUE(w.Finished());
        EXPECT_TRUE(w.BackgroundMode());
        EXPECT_EQ(ButtonText(&w, "btnStop"), "Close");
        EXPECT_TRUE(Find<QLabel>(&w, "lblTransferSpeed")->text().isEmpty());
        EXPECT_EQ(w.findChild<TZEVImageSquare*>("imgIcon")->ImageIndex(), c.Icon);
        EXPECT_TRUE(w.findChild<QAction*>("mnuSaveAs")->isEnabled());
        // Close calls the owner's release.
        int closed = 0;
        w.OnClose = [&] { ++closed; };
        Find<QPushButton>(&w, "btnStop")->click();
        EXPECT_EQ(closed, 1);
    }
}

// Log rows that come in a burst (a line per file) move the log once, after the burst: a scroll
// per row laid out every row again for each new one.
TEST(BackupProgressWindow, ABurstOfLogRowsScrollsOnceAfterTheBurst)
{
    TfrmBackupProgress w;
    w.ApplyLayout(progressnotifFull, false, jkRestore);
    TZEVLogTreeModel log;
    w.SetLogModel(&log);
    w.show();
    auto* tree = Find<QTreeView>(&w, "tvLog");
    ASSERT_TRUE(Find<QCheckBox>(&w, "cbAutoScroll")->isChecked());
    QScrollBar* bar = tree->verticalScrollBar();
    int moves = 0;
    // valueChanged is sent when the value really changes, so moves counts actual jumps of the log
    // and not mere requests to scroll.
    QObject::connect(bar, &QScrollBar::valueChanged, &w, [&] { ++moves; });
    for (int i = 0; i < 2000; ++i) {
        TZEVLogNode node;
        node.Text = QStringLiteral("Restoring: /home/user/file%1.txt").arg(i);
        log.AppendNode(node);
    }
    // No events have been processed since the first row was added. A count of 0 means that the
    // scroll is put off to the event loop and not done inside the row insertion.
    EXPECT_EQ(moves, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 10000))
        << bar->value() << " of " << bar->maximum();
    // One jump went straight to the last of the 2000 rows. A scroll for each row, or one in
    // several stages, would have counted more.
    EXPECT_EQ(moves, 1);
    // Without autoscroll the log stays where the user left it.
    Find<QCheckBox>(&w, "cbAutoScroll")->setChecked(false);
    // Going back to the top gives the next check a position that an unwanted scroll would visibly
    // change.
    bar->setValue(0);
    TZEVLogNode node;
    node.Text = QStringLiteral("one more");
    log.AppendNode(node);
    // The scroll is deferred, so the value right after the insertion would be 0 in any case. The
    // wait lets the event loop run whatever might have been queued.
    QTest::qWait(200);
    EXPECT_EQ(bar->value(), 0);
    TZEVBProgramHarness::SaveScreen(&w, "frmBackupProgress_burst");
}

// A refusal or status text longer than the screen holds (a profile path of many folders, or one
// long word of a path): the window stays inside the screen with its buttons on it, with the
// details shown and hidden; a short one keeps the window as its text needs.
TEST(BackupProgressWindow, ALongHeadlineKeepsTheWindowAndItsButtonsOnTheScreen)
{
    const QRect area(0, 0, 911, 512); // 1366 x 768 at 150 %
    const QMargins frame(4, 26, 4, 4);
    // The two hooks replace the real screen and window frame, so the result does not depend on the
    // machine. Their lambdas refer to locals of this test.
    SetScreenAreaHook([&](const QWidget*) { return area; });
    SetFrameMarginsHook([&](const QWidget*) { return frame; });
    QString deep = QStringLiteral("/home/someone");
    // Adds 100 folders to a start of 13 characters: ten parts of 12 characters and ninety of 13
    // give 1303. The spaces in the names let the label wrap, unlike the 400 letters without a
    // break in the last row of the table.
    for (int i = 0; i < 100; ++i)
        deep += QStringLiteral("/folder no %1").arg(i);
    const struct {
        const char* name;
        QString reason;
    } rows[] = {
        {"short", QStringLiteral("Cannot run: /home/someone/a.xml: the profile file does not exist")},
        {"many folders", QStringLiteral("Cannot run: ") + deep + QStringLiteral("/a.xml: the profile file does not exist")},
        {"one long word", QStringLiteral("Cannot run: /home/") + QString(400, QLatin1Char('x')) +
                              QStringLiteral(".xml: the profile file does not exist")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool details : {true, false}) {
            SCOPED_TRACE(details ? "details shown" : "details hidden");
            TfrmBackupProgress window;
            // The details state is chosen before the text is set and the window shown, so the size
            // is worked out for that state from the start.
            window.SetDetailsShown(details);
            window.ShowRefused(row.reason);
            window.show();
            // Lets the pending layout and show events run first, so that the fitter sees the size
            // the text really asks for.
            QCoreApplication::processEvents();
            FitFormToScreen(&window); // as the program's fitter does at the show
            // For a top-level window pos() is the corner of the frame while size() leaves the
            // frame out, so the size has to be grown by the margins. With 4 + 4 and 26 + 4, the
            // contents may take at most 903 x 482 of the 911 x 512 area.
            const QRect framed(window.pos(), window.size().grownBy(frame));
            EXPECT_TRUE(area.contains(framed)) << framed.x() << "," << framed.y() << " " << framed.width() << "x"
                                               << framed.height();
            for (const char* name : {"btnStop", "btnDetails"}) {
                auto* button = window.findChild<QPushButton*>(QLatin1String(name));
                ASSERT_NE(button, nullptr);
                // mapTo turns the button's corner into window coordinates, because the button sits
                // inside nested panels and its own position is relative to its parent.
                const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
                EXPECT_TRUE(window.rect().contains(at)) << name;
            }
            auto* headline = window.findChild<QLabel*>(QStringLiteral("lblCurrentMainOperation"));
            ASSERT_NE(headline, nullptr);
            if (QLatin1String(row.name) == QLatin1String("short")) {
                // A short text must not be cut: the label needs at least the height its wrapped
                // text takes at the current width. The long texts are left out, as they may need
                // more height than the screen has.
                EXPECT_GE(headline->height(), headline->heightForWidth(headline->width()));
            }
        }
    }
    // An empty function takes a hook out again. This has to happen before the locals the lambdas
    // refer to go away, and before another test shows a window.
    SetScreenAreaHook({});
    SetFrameMarginsHook({});
}

TEST(RunningJobsDelegate, BarWidthsByTheFormula)
{
    const QRect cell(10, 4, 100, 20);
    for (int percent : {0, 37, 100}) {
        SCOPED_TRACE(percent);
        QImage image(130, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the pixels are read, so the image is no
            // longer being painted on.
            QPainter painter(&image);
            TZEVBRunningJobsDelegate::PaintProgress(&painter, cell, percent);
        }
        const QRgb bar = qRgb(0x53, 0x8C, 0xC6);
        // Bar pixels on the middle line, inside the frame (x from left + 3).
        int last = -1;
        // Starts at left + 3 to skip the frame, which has the bar's own colour, and stops before
        // the frame on the right. For this cell that is x = 13 to 107.
        for (int x = cell.left() + 3; x < cell.right() - 1; ++x)
            if (image.pixel(x, cell.center().y()) == bar)
                last = x;
        // Worked through for this cell: 37 percent gives 97 * 37 / 100 = 35, cut down from 35.89,
        // so the bar ends at x = 45. 100 percent gives 107, which is also cell.right() - 2, as
        // QRect's right() is 109 here.
        const int right = cell.left() + int(int64_t(cell.width() - 3) * percent / 100);
        if (percent == 0)
            EXPECT_EQ(last, -1);
        else
            EXPECT_EQ(last, std::min(right, cell.right() - 2));
        // The frame one pixel inside the cell.
        EXPECT_EQ(image.pixel(cell.left() + 1, cell.center().y()), bar);
        EXPECT_EQ(image.pixel(cell.left(), cell.center().y()), qRgb(255, 255, 255));
    }
    // 64-bit product: a huge width does not overflow.
    EXPECT_EQ(TZEVBRunningJobsDelegate::BarRect(QRect(0, 0, 2000000000, 10), 100).right(), 1999999997);
}

// ---- inside the program -------------------------------------------------------------------------

class ProgressProgramTest : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    // Read by the job threads and written by the test, hence atomic. googletest builds a new
    // fixture for each test, so it starts out false.
    std::atomic<bool> ReleaseAll{false};
    // One counter per job, picked by the last digit of the profile name. Names used with the latch
    // jobs must therefore end in 0 to 7, and two jobs of one test should not share a digit.
    std::atomic<int> Steps[8] = {};
    // Guards Released, which the test fills while the job threads look into it; QSet has no
    // locking of its own.
    QMutex Lock;
    QSet<QString> Released;

    // P gives the path as the host system knows it, for files the test itself touches. W gives the
    // same place in Windows form, which is what profiles store.
    QString P(const QString& rel) const { return H.Root() + QLatin1Char('/') + rel; }
    QString W(const QString& rel) const { return pf::WindowsPath(P(rel)); }
    TZEVBJobManager* Manager() const { return GlobalJobManager(); }
    TBackupSetsManager* List() const { return zevbmain::BackupSetsManager; }
    TZVBSettings* Settings() const { return zevbmain::ProgramSettings; }

    void SetUp() override { ASSERT_NE(H.Start(), nullptr); }
    void TearDown() override
    {
        // The flag is set before the jobs are resumed. A paused job is held inside JobRunning and
        // cannot see the flag, so it has to be let go as well; otherwise the wait below would run
        // into its limit.
        ReleaseAll = true;
        for (TJobInfo* job : List()->Jobs())
            List()->ResumeJob(job);
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }, 60000));
        // Set after the jobs have ended and before the program closes, so that a test that stopped
        // halfway leaves the writer marked free.
        ProgramWriter().WriterFree = true;
        EXPECT_TRUE(H.Exit());
    }
    // Also used in wait conditions, so a missing list simply counts as no jobs.
    int LocalJobs() const { return List() ? List()->LocalJobCount() : 0; }

    // A zip profile of "src" into "tgt", listed.
    TBackupSet* MakeListed(const QString& name, const std::function<void(TBackupSet&)>& edit = {})
    {
        return MakeListedZipProfile(name, W("src"), W("tgt"), edit);
    }
    // Jobs that report a little and then count steps (at the pause gate) until released.
    void UseLatchJobs()
    {
        // Replaces the thread that does the work, so every job started through the manager runs
        // the script below. The lambda holds the fixture's pointer; TearDown waits for the jobs to
        // end before the fixture goes away.
        Manager()->ThreadFactory = [this] {
            auto* t = new jobtest::ScriptedJob;
            t->Body = [this](jobtest::ScriptedJob& job) {
                const QString name = job.Profile->GetName();
                // toInt gives 0 when the last character is not a digit, so such a name would count
                // in slot 0.
                const int slot = name.right(1).toInt();
                job.SetStatusText("Copying files");
                job.SetStatusDetail("Detail of " + name);
                job.SetCurrentItem("C:\\data\\large.bin");
                job.LogLine("first line of " + name);
                job.LogLine("a warning", 1);
                // These numbers come back in the checks: 37 of 100 steps is shown as 37% and 6 of
                // 10 item steps as 60.
                job.StepsTotal = 100;
                job.StepsDone = 37;
                job.ItemStepsTotal = 10;
                job.ItemStepsDone = 6;
                job.Progress.TotalFiles = 1234;
                job.Progress.TotalSize = 5 * 1048576;
                job.Progress.IncludedFiles = 1234;
                // The report is sent before the first step is counted. A test that has seen its
                // counter above 0 therefore knows that all the values above were reported.
                job.UpdateProgress(true);
                // JobRunning is both the pause gate and the stop check: a paused job waits in it,
                // so its counter stands still, and a stopped job leaves the loop without being
                // released.
                while (job.JobRunning()) {
                    ++Steps[slot];
                    {
                        QMutexLocker hold(&Lock);
                        if (ReleaseAll || Released.contains(name))
                            return;
                    }
                    QThread::msleep(2);
                }
            };
            return t;
        };
    }
    void Release(const QString& name)
    {
        // Works for a job that has not started yet too: the name stays in the set, and the job
        // returns after its first step.
        QMutexLocker hold(&Lock);
        Released << name;
    }
    TJobInfo* JobOf(TBackupSet* profile) const { return profile ? profile->RunningJob : nullptr; }
    TZEVBJobRow* RowOf(TJobInfo* job) const { return Manager()->RowOf(job); }
    TframeRunningJobs* View() const { return MainRunningJobsView(); }
    // Focuses the job's row and runs a pop-up entry as the user would: the menu is opened (its
    // entries shown by the table), the entry must be visible and is triggered.
    bool Command(TJobInfo* job, const char* entry, bool trigger = true)
    {
        const int row = View()->Model()->RowOfJob(job);
        if (row < 0)
            return false;
        // The menu commands work on the current row, so the job has to be made current before the
        // entries are updated.
        View()->Tree()->setCurrentIndex(View()->Model()->index(row, 0));
        View()->UpdateMenu();
        QAction* action = View()->PopupMenu()->findChild<QAction*>(QLatin1String(entry));
        if (!action || !action->isVisible() || !action->isEnabled())
            return false;
        // With trigger off the call only asks whether the entry is offered, which keeps commands
        // that would open something from running.
        if (trigger)
            action->trigger();
        return true;
    }
    // The tests read three columns: 2 holds the percentage, 4 the state text, and 1 a dash for a
    // job that is waiting.
    QString Cell(TJobInfo* job, int column) const
    {
        const int row = View()->Model()->RowOfJob(job);
        return View()->Model()->index(row, column).data().toString();
    }
};

TEST_F(ProgressProgramTest, RealBackupFillsTheWindowEndsWithCloseAndViewLogOpensTheRecordedLog)
{
    Settings()->optJobProgressDocked = false;
    Settings()->optShowBackupProgress = true;
    restoretest::MakeAwkwardTree(P("src"), 300);
    TBackupSet* profile = MakeListed("real");
    ASSERT_NE(profile, nullptr);
    // The desktop's opener: a stand-in that records what it was given.
    QDir().mkpath(P("bin"));
    QFile opener(P("bin/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The script appends its first argument and a line feed to opened.txt. The line feed is what
    // the wait further down takes as proof that the line is complete.
    opener.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(P("opened.txt")).toUtf8());
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", (P("bin") + ":").toUtf8() + oldPath);

    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, true));
    TJobInfo* job = List()->Jobs().value(0);
    ASSERT_NE(job, nullptr);
    // A QPointer becomes null when the window is deleted, which lets the end of the test see that
    // Close really freed it.
    QPointer<TfrmBackupProgress> w = TZEVBJobManager::JobWindow(job);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->BackgroundMode());
    EXPECT_EQ(w->windowTitle(), "Backup - real");
    // View Log before the job wrote its log.
    Find<QPushButton>(w, "btnLog")->click();
    ASSERT_FALSE(H.Boxes().isEmpty());
    EXPECT_EQ(H.Boxes().last().Text, "Cannot find the log file.");

    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return List()->Jobs().isEmpty(); }, 300000));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Finished());
    EXPECT_EQ(ButtonText(w, "btnStop"), "Close");
    EXPECT_FALSE(Find(w, "btnLog")->isHidden());
    EXPECT_FALSE(Find(w, "imgIcon")->isHidden());
    EXPECT_TRUE(Find(w, "Animator")->isHidden());
    EXPECT_TRUE(Find(w, "pnlLogOptions")->isHidden());
    EXPECT_TRUE(w->BackgroundMode());
    EXPECT_EQ(Find<QProgressBar>(w, "pbTotal")->value(), 100);
    // Every file of the tree (links and twins included) was counted.
    EXPECT_GE(Find<QLabel>(w, "lblTotalFiles")->text().toInt(), 300) << Find<QLabel>(w, "lblTotalFiles")->text().toStdString();
    EXPECT_EQ(Find<QLabel>(w, "lblProcessedFiles")->text(), Find<QLabel>(w, "lblTotalFiles")->text());
    EXPECT_FALSE(Find<QLabel>(w, "lblCurrentMainOperation")->text().isEmpty());
    auto* tree = Find<QTreeView>(w, "tvLog");
    ASSERT_GT(tree->model()->rowCount(), 0);
    EXPECT_TRUE(w->findChild<QAction*>("mnuSaveAs")->isEnabled());
    TZEVBProgramHarness::SaveScreen(w, "frmBackupProgress_finished");
    // The finished job's row: "Finished - " and 100%.
    EXPECT_TRUE(Cell(job, 4).startsWith("Finished - ")) << Cell(job, 4).toStdString();
    EXPECT_EQ(Cell(job, 2), "100%");

    // Copy with nothing selected leaves the clipboard; Copy All joins every line with CR LF.
    QApplication::clipboard()->setText("before");
    w->findChild<QAction*>("mnuCopy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    w->findChild<QAction*>("mnuCopyAll")->trigger();
    const QStringList copied = QApplication::clipboard()->text().split("\r\n");
    // Equal numbers also mean that Copy All puts no line break after the last line, since split
    // would then return one more, empty, part.
    EXPECT_EQ(copied.size(), tree->model()->rowCount());
    tree->selectionModel()->select(tree->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->findChild<QAction*>("mnuCopy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), copied.first());

    // Save As... writes every line.
    H.QueueFileName(P("saved.txt"));
    w->findChild<QAction*>("mnuSaveAs")->trigger();
    QFile saved(P("saved.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Empty parts are skipped here, so a line break at the end of the file does not count as a
    // line of its own.
    EXPECT_EQ(QString::fromUtf8(saved.readAll()).split("\r\n", Qt::SkipEmptyParts).size(), copied.size());

    // View Log hands the recorded log to the desktop's opener.
    ASSERT_FALSE(job->LogFileName.isEmpty());
    Find<QPushButton>(w, "btnLog")->click();
    // The opener creates the file before it writes the line: wait for the whole line.
    auto openedText = [&] {
        QFile opened(P("opened.txt"));
        return opened.open(QIODevice::ReadOnly) ? QString::fromUtf8(opened.readAll()) : QString();
    };
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return openedText().endsWith('\n'); }, 10000));
    // The log name is turned into the host's form before comparing, as that is what a desktop
    // program can open.
    EXPECT_EQ(openedText().trimmed(), pf::NativePath(job->LogFileName));
    qputenv("PATH", oldPath);

    // Close releases the window and the job's row.
    Find<QPushButton>(w, "btnStop")->click();
    EXPECT_EQ(RowOf(job), nullptr);
    // The row goes at once, but the window may be deleted later from the event loop, so this is
    // waited for.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return w.isNull(); }));
}

TEST_F(ProgressProgramTest, WindowShowsJobEventsAndRunningLook)
{
    Settings()->optJobProgressDocked = false;
    UseLatchJobs();
    TBackupSet* profile = MakeListed("latch1");
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, true));
    TJobInfo* job = JobOf(profile);
    TfrmBackupProgress* w = TZEVBJobManager::JobWindow(job);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[1] > 0; }));
    // The job reports from its own thread. Its events are already posted when the counter moves,
    // and this call delivers them to the window.
    QCoreApplication::processEvents();
    EXPECT_EQ(Find<QLabel>(w, "lblCurrentMainOperation")->text(), "Copying files");
    EXPECT_EQ(Find<QLabel>(w, "lblCurrentSubOperation")->text(), "Detail of latch1");
    EXPECT_EQ(Find<QLabel>(w, "lblCurrentFile")->text(), "/data/large.bin"); // as a person reads it
    // A record made by hand with nothing but CurrentItem set. The file count and both bars are
    // checked after it and must still show the job's own numbers, so this event may change the
    // file label only. The "Scanning : " prefix is kept while the path after it is converted.
    TZEVJobProgress scanning;
    scanning.CurrentItem = "Scanning : C:\\data\\My Docs\\";
    w->ShowJobEvent(jeCurrentItem, scanning, QString());
    EXPECT_EQ(Find<QLabel>(w, "lblCurrentFile")->text(), "Scanning : /data/My Docs/");
    EXPECT_EQ(Find<QLabel>(w, "lblTotalFiles")->text(), "1,234");
    EXPECT_EQ(Find<QProgressBar>(w, "pbTotal")->value(), 37);
    EXPECT_EQ(Find<QProgressBar>(w, "pbCurrentFile")->value(), 60);
    EXPECT_EQ(static_cast<TZEVGradientProgressBar*>(Find<QProgressBar>(w, "pbTotal"))->Caption(), "Total Progress 37%");
    QStringList lines;
    for (int row = 0; row < Find<QTreeView>(w, "tvLog")->model()->rowCount(); ++row)
        lines << Find<QTreeView>(w, "tvLog")->model()->index(row, 0).data().toString();
    EXPECT_TRUE(lines.contains("first line of latch1")) << lines.join('\n').toStdString();
    EXPECT_EQ(Cell(job, 2), "37%");
    EXPECT_EQ(Cell(job, 4), "Running");
    TZEVBProgramHarness::SaveScreen(w, "frmBackupProgress_running");
    Find<QPushButton>(w, "btnDetails")->click();
    TZEVBProgramHarness::SaveScreen(w, "frmBackupProgress_nodetails");
    Find<QPushButton>(w, "btnDetails")->click();

    // Stop asks first; No keeps the job running.
    H.QueueAnswer(mrNo);
    Find<QPushButton>(w, "btnStop")->click();
    EXPECT_EQ(job->State, 1);
    // The title-bar close hides it in background mode; Show brings it back so.
    w->close();
    EXPECT_TRUE(w->isHidden());
    ASSERT_TRUE(Command(job, "mnuShow"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->BackgroundMode());
    // This job is never released, so its end can come from nothing but the Stop command.
    H.QueueAnswer(mrYes);
    Find<QPushButton>(w, "btnStop")->click();
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }));
    EXPECT_EQ(ButtonText(w, "btnStop"), "Close");
}

TEST_F(ProgressProgramTest, ViewRunsWaitingJobsPausesResumesAndKeepsTheWriterRule)
{
    Settings()->optJobProgressDocked = false;
    Settings()->optJobProgressStartInBackground = true;
    UseLatchJobs();
    // With room for one running job the second one has to wait, which is the state the next checks
    // need.
    zevbmain::WorkSettings->MaxRunningJobs = 1;
    // Every profile first: loading the list again frees the loaded ones.
    MakeListed("job1");
    MakeListed("job2");
    MakeListed("iso3", [](TBackupSet& s) { s.TargetLocationType = locISOImage; });
    MakeListed("iso4", [](TBackupSet& s) { s.TargetLocationType = locISOImage; });
    TBackupSet* a = List()->FindProfileById("ID-job1");
    TBackupSet* b = List()->FindProfileById("ID-job2");
    ASSERT_TRUE(Manager()->RunProfile(a, jiNormal, true));
    ASSERT_TRUE(Manager()->RunProfile(b, jiNormal, true));
    TJobInfo* ja = JobOf(a);
    TJobInfo* jb = JobOf(b);
    ASSERT_TRUE(ja && jb);
    EXPECT_EQ(Cell(jb, 4), "Waiting");
    EXPECT_EQ(Cell(jb, 1), "-");
    EXPECT_NE(Cell(ja, 1), "-");
    // A waiting window never holds the front.
    EXPECT_TRUE(TZEVBJobManager::JobWindow(jb)->BackgroundMode());
    // Stop, Pause and Resume are not offered for a waiting job; Run starts it past the limit.
    EXPECT_FALSE(Command(jb, "mnuPause"));
    ASSERT_TRUE(Command(jb, "mnuRun"));
    // The first job still runs, so two are now running against a limit of 1: starting by hand
    // passes over the limit.
    EXPECT_EQ(jb->State, 1);
    EXPECT_EQ(Cell(jb, 4), "Running");
    EXPECT_EQ(Cell(jb, 1), "-");
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[2] > 0; }));

    // Pause: the job stops at its next check; Resume goes on.
    ASSERT_TRUE(Command(ja, "mnuPause"));
    EXPECT_EQ(ja->State, 2);
    EXPECT_EQ(Cell(ja, 4), "Paused");
    EXPECT_FALSE(Command(ja, "mnuPause"));
    // State 2 is set at once, but the thread may still finish the step it is in before it reaches
    // the gate. The count is taken after it has stopped changing.
    ASSERT_TRUE(TZEVBProgramHarness::WaitSettled([&] { return qint64(Steps[1]); }));
    const int frozen = Steps[1];
    // A running job sleeps 2 ms per step and would add up to about 100 steps in this time, so an
    // unchanged count shows that it is really held.
    QThread::msleep(200);
    EXPECT_EQ(Steps[1], frozen);
    ASSERT_TRUE(Command(ja, "mnuResume"));
    EXPECT_EQ(ja->State, 1);
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[1] > frozen; }));
    auto* tabs = Find<QTabBar>(H.Window, "tabsetBottom");
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "Running Jobs")
            tabs->setCurrentIndex(i);
    EXPECT_TRUE(View()->isVisible());
    TZEVBProgramHarness::SaveScreen(H.Window, "frameRunningJobs_main");
    // The limit of 1 is lifted before the ISO jobs start. Otherwise the second one would wait
    // because of the number of jobs, and the test would say nothing about the writer.
    zevbmain::WorkSettings->MaxRunningJobs = 0;
    ReleaseAll = true;
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }));
    // Has to be reset before the next jobs start, or they would return after their first step and
    // the first one would never hold the writer.
    ReleaseAll = false;

    // The writer: the second ISO job waits, and Run keeps it waiting while the first burns.
    TBackupSet* c = List()->FindProfileById("ID-iso3");
    TBackupSet* d = List()->FindProfileById("ID-iso4");
    ASSERT_TRUE(Manager()->RunProfile(c, jiNormal, true));
    ASSERT_TRUE(Manager()->RunProfile(d, jiNormal, true));
    TJobInfo* jd = JobOf(d);
    ASSERT_NE(jd, nullptr);
    EXPECT_EQ(jd->State, 3);
    ASSERT_TRUE(Command(jd, "mnuRun"));
    // Run is offered and accepted but does not start the job. State 3 and a counter of 0 together
    // show that no step was made.
    EXPECT_EQ(jd->State, 3);
    EXPECT_EQ(Steps[4], 0);
    // Ends the first ISO job alone. The second one is not released and keeps running until
    // TearDown.
    Release("iso3");
    // The first one's end hands the writer to the waiting one.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[4] > 0; }));
}

TEST_F(ProgressProgramTest, PausedAbortedAndFinishedJobsSayWhatHappened)
{
    Settings()->optJobProgressDocked = false;
    Settings()->optJobProgressStartInBackground = false;
    UseLatchJobs();
    MakeListed("end1");
    MakeListed("end2");
    TBackupSet* a = List()->FindProfileById("ID-end1");
    TBackupSet* b = List()->FindProfileById("ID-end2");
    ASSERT_TRUE(Manager()->RunProfile(a, jiNormal, true));
    ASSERT_TRUE(Manager()->RunProfile(b, jiNormal, true));
    TJobInfo* ja = JobOf(a);
    TJobInfo* jb = JobOf(b);
    ASSERT_TRUE(ja && jb);
    // Both jobs must have reported before one is paused, as the status text and the 37 percent
    // checked later come from that report.
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[1] > 0 && Steps[2] > 0; }));
    TfrmBackupProgress* w = TZEVBJobManager::JobWindow(ja);
    auto* status = Find<QLabel>(w, "lblCurrentMainOperation");
    EXPECT_EQ(status->text(), "Copying files");
    // Paused: the window says so until the job goes on.
    ASSERT_TRUE(Command(ja, "mnuPause"));
    EXPECT_EQ(status->text(), "Paused");
    TZEVBProgramHarness::SaveScreen(w, "frmBackupProgress_paused");
    ASSERT_TRUE(Command(ja, "mnuResume"));
    EXPECT_EQ(status->text(), "Copying files");

    // One job stopped while paused at 37 %, the other run to its end.
    ASSERT_TRUE(Command(ja, "mnuPause"));
    EXPECT_EQ(status->text(), "Paused");
    // The job is stopped while it is held at the pause gate, so the abort has to get it out of
    // there without a Resume.
    List()->AbortJob(ja, true);
    Release("end2");
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }));
    // Its window says how it ended, not "Paused".
    EXPECT_EQ(status->text(), "Job aborted by user.");
    TZEVBProgramHarness::SaveScreen(w, "frmBackupProgress_stoppedWhilePaused");
    struct Row {
        TJobInfo* job;
        const char* state;
        const char* percent;
    };
    // Both jobs reported the same 37 of 100 steps. The aborted one keeps that figure, while the
    // finished one is raised to 100% by its end.
    for (const Row& row : {Row{ja, "Aborted - ", "37%"}, Row{jb, "Finished - ", "100%"}}) {
        EXPECT_TRUE(Cell(row.job, 4).startsWith(QLatin1String(row.state))) << Cell(row.job, 4).toStdString();
        EXPECT_EQ(Cell(row.job, 2), QLatin1String(row.percent));
    }
}

TEST_F(ProgressProgramTest, MirrorsStopThroughTheServiceAndClearCompletedKeepsRunningJobs)
{
    Settings()->optJobProgressDocked = false;
    Settings()->optJobProgressStartInBackground = true;
    UseLatchJobs();
    QList<QByteArray> aborted;
    // Takes the place of the real message to the service and records the job id, so the test can
    // see what would have been sent.
    MainHooks().SendAbortJob = [&](const QByteArray& id) { aborted << id; };
    for (int i = 1; i <= 5; ++i)
        MakeListed(QString("c%1").arg(i));
    TBackupSet* m = MakeListed("svc0");
    // Starts a mirror: a row and window for a job that the service runs, known there by the id
    // "SVC-1". The same id has to come back when the job is stopped from here.
    ASSERT_TRUE(Manager()->StartJob(m, nullptr, jkBackup, jiZEVSchedule, "SVC-1", false, true));
    TJobInfo* mirror = JobOf(m);
    ASSERT_NE(mirror, nullptr);
    // A mirror's window: minimal, Pause off, in background and not shown.
    TfrmBackupProgress* mw = TZEVBJobManager::JobWindow(mirror);
    ASSERT_NE(mw, nullptr);
    EXPECT_FALSE(Find(mw, "btnPause")->isEnabled());
    EXPECT_TRUE(Find(mw, "pnlCountDetails")->isHidden());
    EXPECT_FALSE(mw->isVisible());
    // The entry can be chosen, but a mirror cannot be paused from this side, so its state stays 1.
    ASSERT_TRUE(Command(mirror, "mnuPause"));
    EXPECT_EQ(mirror->State, 1);
    ASSERT_TRUE(Command(mirror, "mnuStop"));
    EXPECT_EQ(aborted, QList<QByteArray>({"SVC-1"}));
    // Stop only sends a message, and no service is there to report the end. The test ends the
    // mirror by hand, which also takes it out of the job counts used below.
    List()->RemoveJob(mirror);
    mirror->State = 4;
    RowOf(mirror)->Finished = true;

    // Three finished and two running.
    QList<QPointer<TfrmBackupProgress>> finished;
    QList<TJobInfo*> running;
    for (int i = 1; i <= 5; ++i) {
        TBackupSet* p = List()->FindProfileById(QString("ID-c%1").arg(i).toUtf8());
        ASSERT_TRUE(Manager()->RunProfile(p, jiNormal, true));
        if (i <= 3)
            finished << TZEVBJobManager::JobWindow(JobOf(p));
        else
            running << JobOf(p);
    }
    for (int i = 1; i <= 3; ++i)
        Release(QString("c%1").arg(i));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 2; }));
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        // Four finished rows are the jobs c1 to c3 and the mirror ended above. The rows are waited
        // for separately, as LocalJobs looks at the job list and not at them.
        return std::count_if(Manager()->Rows().begin(), Manager()->Rows().end(),
                             [](const auto& r) { return r->Finished; }) == 4;
    }));
    // Profile entries only for listed profiles.
    EXPECT_TRUE(Command(running.first(), "mnuEditProfile", false));
    EXPECT_TRUE(Command(running.first(), "mnuOpenProfile", false));
    // The same job is asked again with this one flag changed, so the flag alone explains why the
    // entries are gone. It is set back before the job goes on.
    running.first()->TemporaryProfile = true;
    EXPECT_FALSE(Command(running.first(), "mnuEditProfile", false));
    EXPECT_FALSE(Command(running.first(), "mnuOpenProfile", false));
    running.first()->TemporaryProfile = false;
    QAction* clear = View()->findChild<QAction*>("mnuClearCompleted");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->shortcut(), QKeySequence("Ctrl+Alt+C"));
    clear->trigger();
    // Of the six rows the four finished ones are gone. The pointers in running stay usable because
    // those jobs keep their rows.
    ASSERT_EQ(Manager()->Rows().size(), 2u);
    EXPECT_EQ(View()->Model()->rowCount(), 2);
    for (TJobInfo* job : running)
        EXPECT_NE(RowOf(job), nullptr);
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        return std::all_of(finished.begin(), finished.end(), [](const auto& w) { return w.isNull(); });
    }));
}

TEST_F(ProgressProgramTest, DockedWindowsArePagesAndRemovingTheActiveOneBringsBackTheContent)
{
    Settings()->optJobProgressDocked = true;
    Settings()->optJobProgressStartInBackground = false;
    UseLatchJobs();
    TBackupSet* profile = MakeListed("dock1");
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, true));
    TJobInfo* job = JobOf(profile);
    TfrmBackupProgress* w = TZEVBJobManager::JobWindow(job);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Docked());
    auto* pages = Find<QStackedWidget>(H.Window, "pcMain");
    // The page is switched as part of starting the job, without waiting, because the job may start
    // in the foreground.
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsMainRunningJobsDock");
    TfrmRunningJobs* dock = Manager()->RunningJobsWindow();
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->Count(), 1);
    EXPECT_EQ(dock->GroupCaption(), "Backup - dock1");
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([&] { return Steps[1] > 0; }));
    H.Window->resize(1000, 700);
    TZEVBProgramHarness::SaveScreen(H.Window, "frmBackupProgress_docked");
    // Hide gives the content back; Show brings the page again.
    Find<QPushButton>(w, "btnHide")->click();
    // Hide changes the page but leaves the docked window in place, so the Show command below has
    // something to bring back.
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsMainContent");
    ASSERT_TRUE(Command(job, "mnuShow"));
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsMainRunningJobsDock");
    Release("dock1");
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }));
    EXPECT_EQ(ButtonText(w, "btnStop"), "Close");
    // Close on the active page: the window, its page and the row go, the content comes back.
    Find<QPushButton>(w, "btnStop")->click();
    EXPECT_EQ(dock->Count(), 0);
    EXPECT_EQ(RowOf(job), nullptr);
    EXPECT_EQ(pages->currentWidget()->objectName(), "tsMainContent");
}

TEST_F(ProgressProgramTest, AutoRemoveTakesTheWindowAndRowAtTheEnd)
{
    Settings()->optJobProgressDocked = false;
    Settings()->optJobProgressAutoRemove = true;
    Settings()->optShowBackupProgressDetails = false;
    Settings()->optJobProgressOnTop = true;
    UseLatchJobs();
    TBackupSet* profile = MakeListed("auto1");
    ASSERT_TRUE(Manager()->RunProfile(profile, jiNormal, true));
    QPointer<TfrmBackupProgress> w = TZEVBJobManager::JobWindow(JobOf(profile));
    ASSERT_TRUE(w);
    // Details off and "Always on Top" from the settings; a foreground window is not on top yet.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->DetailsShown());
    EXPECT_TRUE(Find(w, "pnlBottom")->isHidden());
    EXPECT_TRUE(Find<QCheckBox>(w, "cbAlwaysOnTop")->isChecked());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Hiding sends the window to background mode, and there the on-top setting starts to count.
    // This is why the flag appears after the click and not before.
    Find<QPushButton>(w, "btnHide")->click();
    EXPECT_TRUE(w->isHidden());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    Release("auto1");
    ASSERT_TRUE(TZEVBProgramHarness::WaitFor([this] { return LocalJobs() == 0; }));
    // Nobody clicks Close here: the end of the job alone has to remove both the window and its
    // row.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return w.isNull() && Manager()->Rows().empty(); }));
}

} // namespace

namespace {

// Runs the program twice: the first run creates the profile and the settings, the second gets the
// profile's name on its command line. The fixture above is not used, as it starts the program
// without arguments.
TEST(ProgressCommandLine, WindowOfACommandLineJobStaysInBackgroundShowsItsLinesAndGoesWithTheProgram)
{
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    const QString root = h.Root();
    restoretest::MakeAwkwardTree(root + "/src", 1500);
    {
        // Saved in the program's own profile folder, so the second run can be given the bare name
        // "cmd.xml". The block ends the profile object before the program is closed.
        const QString file = IncludeTrailingBackslash(zevbmain::WorkSettings->optProfilesPath) + "cmd.xml";
        TBackupSet set(file, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-cmd";
        set.BackupFileName = "cmd";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(pf::WindowsPath(root + "/src"));
        set.SingleSourceBackup = true;
        set.SetTargetDir(pf::WindowsPath(root + "/tgt"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        ASSERT_TRUE(set.SaveProfile());
    }
    zevbmain::ProgramSettings->optShowBackupProgress = true;
    zevbmain::ProgramSettings->optJobProgressDocked = false;
    ASSERT_TRUE(h.Exit());

    ASSERT_NE(h.Start({"cmd.xml", "-b", "-f"}), nullptr);
    TZEVBJobManager* manager = GlobalJobManager();
    ASSERT_NE(manager, nullptr);
    // The job must still be listed when Start returns, as its end takes the row and the window
    // with it. The tree of 1500 files gives it work to do for that time.
    ASSERT_EQ(manager->Rows().size(), 1u);
    QPointer<TfrmBackupProgress> w = TZEVBJobManager::JobWindow(manager->Rows().front()->Job.get());
    ASSERT_TRUE(w);
    // Command-line jobs: background mode, not shown.
    EXPECT_TRUE(w->BackgroundMode());
    EXPECT_FALSE(w->isVisible());
    int lines = 0;
    // Adds the size of each inserted range, so rows 3 to 5 count as 3. The window is the context
    // object, so the connection ends with it.
    QObject::connect(Find<QTreeView>(w, "tvLog")->model(), &QAbstractItemModel::rowsInserted, w,
                     [&](const QModelIndex&, int first, int last) { lines += last - first + 1; });
    // The job's end removes the window and its row, and the program closes.
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] {
        // The manager is asked for again each time and the pointer taken earlier is not used,
        // because the closing program may already have freed it. Any of the three conditions means
        // that the job is over.
        return h.Window.isNull() || !GlobalJobManager() || GlobalJobManager()->Rows().empty();
    }, 300000));
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return h.Window.isNull() || !h.Window->isVisible(); }));
    // Objects passed to deleteLater are not freed by plain event processing at this level, so
    // their deletion is carried out explicitly before the window is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] { return w.isNull(); }));
    EXPECT_GT(lines, 0);
}

} // namespace

} // namespace backupprogress_test
