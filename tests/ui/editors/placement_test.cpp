// Every window on the screen: the Restore Wizard, the archive search and the three new-profile
// wizards open inside a 1366 x 768 and a 1280 x 720 screen area with their buttons on it, with and
// without a stored placement from a larger screen; the fitting rule itself on a plain window.
#include "frmarchivesearch.h"
#include "frmmain.h"
#include "frmrestore.h"
#include "main/listedprofile.h"
#include "keptplacement.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "mainwindowdesktop.h"
#include "frameworkspace.h"
#include "engine/profiles/backupsetmanager.h"

#include "editorrunners.h"
#include "frmproperties.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QMainWindow>
#include <QTabWidget>
#include <QTreeView>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

namespace placement_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// The screen area the program places its windows in, reset afterwards.
struct TScreen {
    explicit TScreen(QRect area) { SetScreenAreaHook([area](const QWidget*) { return area; }); }
    ~TScreen() { SetScreenAreaHook({}); }
};

// A window manager's frame around every window: borders and a title bar.
struct TFrame {
    explicit TFrame(QMargins margins) { SetFrameMarginsHook([margins](const QWidget*) { return margins; }); }
    ~TFrame() { SetFrameMarginsHook({}); }
};

const QRect kScreens[] = {QRect(0, 0, 1366, 768), QRect(0, 0, 1280, 720)};

// "" when the window's frame and the named buttons lie inside the area, else what is outside.
QString Outside(QWidget* window, const QRect& area, const QStringList& buttons)
{
    QStringList faults;
    // Positions are the frame's: the window's inside starts below its title bar.
    const QMargins margins = FrameMargins(window);
    const QRect frame(window->pos(), window->size().grownBy(margins));
    const QPoint inside = window->pos() + QPoint(margins.left(), margins.top());
    if (!area.contains(frame))
        faults << QStringLiteral("window %1,%2 %3x%4")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height());
    for (const QString& name : buttons) {
        auto* button = window->findChild<QAbstractButton*>(name);
        if (!button || !button->isVisible()) {
            faults << name + QStringLiteral(" not shown");
            continue;
        }
        const QRect at(button->mapTo(window, QPoint(0, 0)) + inside, button->size());
        if (!area.contains(at) || !window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())))
            faults << name + QStringLiteral(" off the screen");
    }
    return faults.join(QStringLiteral("; "));
}

class PlacementTest : public ::testing::Test {
protected:
    TZEVBProgramHarness H;
    void SetUp() override
    {
        ASSERT_NE(H.Start(), nullptr);
        InstallProfileEditor();
    }
    void TearDown() override { EXPECT_TRUE(H.Exit()); }
    TZEVBUIDesktop* Desktop() const { return zevbmain::ProgramSettings->CurrentDesktop(); }
    // A stored placement from a larger screen at another scale.
    static void StoreFarPlacement(TZEVWndOptions* options)
    {
        options->Left = 2400;
        options->Top = 1500;
        options->Width = 1900;
        options->Height = 1300;
        options->Maximized = false;
    }
};

TEST_F(PlacementTest, RestoreWizardAndSearchOpenInsideTheScreen)
{
    TBackupSet* profile =
        MakeListedZipProfile("place", pf::WindowsPath(H.Root() + "/src"), pf::WindowsPath(H.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    for (const QRect& area : kScreens) {
        for (bool stored : {false, true}) {
            SCOPED_TRACE(QString("%1x%2 stored %3").arg(area.width()).arg(area.height()).arg(stored).toStdString());
            TScreen screen(area);
            if (stored) {
                StoreFarPlacement(Desktop()->GetWndRestoreOpt());
                StoreFarPlacement(Desktop()->GetWndSearchOpt());
            } else {
                for (TZEVWndOptions* options : {Desktop()->GetWndRestoreOpt(), Desktop()->GetWndSearchOpt()})
                    options->Left = options->Top = options->Width = options->Height = 0;
            }
            {
                TfrmRestore wizard;
                wizard.show();
                QCoreApplication::processEvents();
                EXPECT_EQ(Outside(&wizard, area, {"btnWizardNext", "btnCancel"}), QString());
                if (!stored) {
                    // Centred, not from the middle of the screen on.
                    EXPECT_LT(qAbs(wizard.frameGeometry().center().y() - area.center().y()), 40);
                    TZEVBProgramHarness::SaveScreen(&wizard, QString("frmRestore_%1x%2").arg(area.width()).arg(area.height()));
                }
                wizard.hide();
            }
            {
                TfrmArchiveSearch search;
                search.Prepare(profile, nullptr, QString());
                search.show();
                QCoreApplication::processEvents();
                EXPECT_EQ(Outside(&search, area, {"btnSearch", "btnClose"}), QString());
                if (!stored) {
                    EXPECT_LT(qAbs(search.frameGeometry().center().y() - area.center().y()), 40);
                }
                search.hide();
            }
        }
    }
}

TEST_F(PlacementTest, NewProfileWizardsFitWithNextAndCancelOnTheScreen)
{
    for (const QRect& area : kScreens) {
        TScreen screen(area);
        for (TZEVBackupSetType type : {bsBackup, bsSync, bsCleanup}) {
            SCOPED_TRACE(QString("%1x%2 type %3").arg(area.width()).arg(area.height()).arg(int(type)).toStdString());
            QString fault = QStringLiteral("not shown");
            QSize minimum;
            H.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
                fault = Outside(d, area, {"btnNext", "btnCancel"});
                minimum = d->minimumSizeHint().expandedTo(d->minimumSize());
                if (area.height() == 720 && type == bsBackup)
                    TZEVBProgramHarness::SaveScreen(d, "frmProperties_1280x720");
                d->reject();
            });
            TZEVBNewProfileResult made;
            DialogRunners().NewProfile(QString(), type, false, made);
            EXPECT_EQ(fault, QString());
            EXPECT_LE(minimum.height(), area.height());
            EXPECT_LE(minimum.width(), area.width());
        }
    }
}

TEST_F(PlacementTest, TheMainWindowAndItsStatusBarFit)
{
    for (const QRect& area : kScreens) {
        SCOPED_TRACE(area.height());
        TScreen screen(area);
        QMainWindow* window = H.Window;
        window->hide();
        window->resize(1800, 1200);
        window->move(900, 700);
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(Outside(window, area, {}), QString());
        const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_LE(minimum.height(), area.height());
        EXPECT_LE(minimum.width(), area.width());
        QStatusBar* bar = window->statusBar();
        EXPECT_TRUE(window->rect().contains(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size())));
        if (area.height() == 720)
            TZEVBProgramHarness::SaveScreen(window, "frmMain_1280x720");
    }
}

// Under a window manager whose frame adds a title bar: the new-profile wizard, the profile
// editor, the item editor, the Restore Wizard and a main window placed on a larger screen keep
// their frames inside laptop and desktop screens and a 1366 x 768 screen at 150 % (below a top
// panel); the editor takes no more height than its pages need.
TEST_F(PlacementTest, FramedWindowsFitLaptopAndDesktopScreens)
{
    TBackupSet* profile =
        MakeListedZipProfile("framed", pf::WindowsPath(H.Root() + "/src"), pf::WindowsPath(H.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    struct Case {
        QRect area;
        QMargins frame;
    };
    const Case cases[] = {
        {QRect(0, 0, 1366, 768), QMargins(4, 29, 4, 4)},
        {QRect(0, 0, 1600, 1000), QMargins(4, 29, 4, 4)},
        {QRect(0, 0, 1920, 1200), QMargins(4, 29, 4, 4)},
        {QRect(0, 19, 910, 493), QMargins(3, 19, 3, 3)}, // 1366 x 768 at 150 %, a panel on top
    };
    for (const Case& c : cases) {
        const QString tag = QString("%1x%2").arg(c.area.width()).arg(c.area.height());
        SCOPED_TRACE(tag.toStdString());
        TScreen screen(c.area);
        TFrame frame(c.frame);
        Desktop()->GetWndEditProfileOpt()->Width = Desktop()->GetWndEditProfileOpt()->Height = 0;

        QString wizard = QStringLiteral("not shown");
        H.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
            wizard = Outside(d, c.area, {"btnNext", "btnCancel", "chkDefault"});
            if (c.area.height() == 1200 && wizard.isEmpty())
                wizard = d->height() < c.area.height() * 85 / 100 ? QString() : QString("%1 high").arg(d->height());
            d->reject();
        });
        TZEVBNewProfileResult made;
        DialogRunners().NewProfile(QString(), bsBackup, false, made);
        EXPECT_EQ(wizard.toStdString(), "");

        QString editor = QStringLiteral("not shown");
        H.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
            editor = Outside(d, c.area, {"btnNext", "btnCancel"});
            if (c.area.height() == 1200 && editor.isEmpty())
                editor = d->height() < c.area.height() * 85 / 100 ? QString() : QString("%1 high").arg(d->height());
            if (c.area.width() == 910)
                TZEVBProgramHarness::SaveScreen(d, "frmProperties_edit_150");
            d->reject();
        });
        bool saved = false, schedules = false;
        DialogRunners().ProfileProperties(profile, 0, saved, schedules);
        EXPECT_EQ(editor.toStdString(), "");

        QString item = QStringLiteral("not shown");
        H.OnDialog(QStringLiteral("frmBackupItem"), [&](QDialog* d) {
            item = Outside(d, c.area, {"btnCancel"});
            if (c.area.width() == 910)
                TZEVBProgramHarness::SaveScreen(d, "frmBackupItem_150");
            d->reject();
        });
        DialogRunners().BackupItemAdd(profile, 0, 0);
        EXPECT_EQ(item.toStdString(), "");

        {
            TZEVWndOptions* options = Desktop()->GetWndRestoreOpt();
            options->Left = options->Top = options->Width = options->Height = 0;
            TfrmRestore restore;
            restore.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(Outside(&restore, c.area, {"btnWizardNext", "btnCancel"}).toStdString(), "");
            restore.hide();
        }

        QMainWindow* window = H.Window;
        window->hide();
        TZEVWndOptions far;
        StoreFarPlacement(&far);
        RestoreFormPlacement(window, &far);
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(Outside(window, c.area, {}).toStdString(), "");
        QStatusBar* bar = window->statusBar();
        const QRect barAt(bar->mapTo(window, QPoint(0, 0)) + window->pos() + QPoint(c.frame.left(), c.frame.top()),
                          bar->size());
        EXPECT_TRUE(c.area.contains(barAt)) << barAt.y() + barAt.height();
    }
}

// A size at least `need` where the area leaves room for it and the frame.
QString Smaller(const QWidget* window, const QSize& need, const QRect& area, const QMargins& frame)
{
    const QSize room = area.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize least = need.boundedTo(room);
    if (window->width() >= least.width() && window->height() >= least.height())
        return {};
    return QStringLiteral("%1x%2, needs %3x%4").arg(window->width()).arg(window->height()).arg(least.width()).arg(least.height());
}

// Placements kept at one scale or font size and opened at another: 1366 x 768 used at 100 % and
// started at 150 % (its kept sizes are two thirds as large now), the reverse, and a larger font
// then the default one. The main window opens at least at its default size, the Restore Wizard
// and Search at their layouts' size hints, as far as the screen allows; each inside the screen
// with every pane showing a whole row.
TEST_F(PlacementTest, PlacementsKeptAtAnotherScaleOrFontOpenRoomy)
{
    TBackupSet* profile =
        MakeListedZipProfile("kept", pf::WindowsPath(H.Root() + "/src"), pf::WindowsPath(H.Root() + "/tgt"));
    ASSERT_NE(profile, nullptr);
    // The profile open: its items, archives and content in view.
    zevbmain::BackupSetManager->OpenProfile(profile);
    QMainWindow* window = H.Window;
    const auto showContent = [window] {
        if (auto* frame = window->findChild<TframeWorkspace*>())
            frame->ShowContentPage();
    };
    const int scale = qRound(window->devicePixelRatioF() * 100);
    const int font = window->fontMetrics().height();
    struct Case {
        const char* Name;
        QRect Area;
        QMargins Frame;
        int KeptScale, KeptFont; // what the placements say they were kept at
        QSize Main, Wizard, Search;  // as kept
    };
    const Case cases[] = {
        // The windows as a user left them on 1366 x 768 at 100 %, now at 150 % below a top panel.
        {"1.0 to 1.5", QRect(0, 19, 910, 493), QMargins(3, 19, 3, 3), scale * 2 / 3, font, QSize(1000, 600),
         QSize(720, 523), QSize(900, 588)},
        // As left at 150 %, now at 100 %.
        {"1.5 to 1.0", QRect(0, 0, 1366, 738), QMargins(4, 29, 4, 4), scale * 3 / 2, font, QSize(903, 460),
         QSize(480, 349), QSize(600, 392)},
        // As left with a font half as large again, now with the default one.
        {"larger font to default", QRect(0, 0, 1366, 738), QMargins(4, 29, 4, 4), scale, font * 3 / 2,
         QSize(1300, 700), QSize(720, 523), QSize(900, 588)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString tag = QString::fromLatin1(c.Name).replace(' ', '_').replace('.', '_');
        TScreen screen(c.Area);
        TFrame frame(c.Frame);

        // The panes' sizes kept with the window (what a window of the kept size stores), at
        // the scale and font size it says.
        window->hide();
        window->resize(c.Main);
        showContent();
        window->show();
        TZEVBProgramHarness::WaitFor([] { return false; }, 100);
        ReadFromMainWindow(Desktop(), window);
        // As a user arranged them: the archives and the log given more room than at first.
        TZEVBControlOptionsList* sizes = Desktop()->GetControlOptionsList();
        for (int i = 0; i < sizes->Count(); ++i) {
            TControlOptionsItem* item = sizes->GetItem(i);
            if (item->ItemName == "HEIGHT" && (item->ControlID == "pnlArchiveList" || item->ControlID == "gbArchives"))
                item->ItemValue = QString::number(c.Main.height() * 45 / 100);
        }
        Desktop()->MWLogAreaHeight = c.Main.height() * 28 / 100;
        window->hide();
        KeepPlacement(Desktop()->GetWndMain(), c.Main, c.KeptScale, c.KeptFont);
        ApplyToMainWindow(Desktop(), window, true);
        showContent();
        window->show();
        TZEVBProgramHarness::WaitFor([] { return false; }, 100);
        EXPECT_EQ(Outside(window, c.Area, {}).toStdString(), "");
        EXPECT_EQ(Smaller(window, MainWindowDefaultSize().expandedTo(window->minimumSizeHint()), c.Area, c.Frame)
                      .toStdString(),
                  "");
        EXPECT_EQ(PanesWithoutARow(window).toStdString(), "");
        TZEVBProgramHarness::SaveScreen(window, "frmMain_kept_" + tag);

        KeepPlacement(Desktop()->GetWndRestoreOpt(), c.Wizard, c.KeptScale, c.KeptFont);
        {
            TfrmRestore wizard;
            wizard.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(Outside(&wizard, c.Area, {"btnWizardNext", "btnCancel"}).toStdString(), "");
            EXPECT_EQ(Smaller(&wizard, wizard.sizeHint(), c.Area, c.Frame).toStdString(), "");
            // Each page.
            auto* pages = wizard.findChild<QTabWidget*>("pcWizard");
            ASSERT_NE(pages, nullptr);
            for (int i = 0; i < pages->count(); ++i) {
                pages->setCurrentIndex(i);
                QCoreApplication::processEvents();
                EXPECT_EQ(PanesWithoutARow(&wizard).toStdString(), "") << pages->widget(i)->objectName().toStdString();
                TZEVBProgramHarness::SaveScreen(&wizard, "frmRestore_kept_" + tag + "_" + pages->widget(i)->objectName());
            }
        }
        KeepPlacement(Desktop()->GetWndSearchOpt(), c.Search, c.KeptScale, c.KeptFont);
        {
            TfrmArchiveSearch search;
            search.Prepare(profile, nullptr, QString());
            search.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(Outside(&search, c.Area, {"btnSearch", "btnClose"}).toStdString(), "");
            EXPECT_EQ(Smaller(&search, search.sizeHint(), c.Area, c.Frame).toStdString(), "");
            EXPECT_EQ(PanesWithoutARow(&search).toStdString(), "");
            // Every column of the results in view.
            auto* results = search.findChild<QTreeView*>("lvResults");
            ASSERT_NE(results, nullptr);
            EXPECT_LE(results->header()->length(), results->viewport()->width())
                << results->header()->length() << " of " << results->viewport()->width();
            TZEVBProgramHarness::SaveScreen(&search, "frmArchiveSearch_kept_" + tag);
        }
    }
}

TEST(FitFormToScreen, MovesAndShrinksIntoTheAreaButNotBelowTheMinimum)
{
    const QRect area(100, 50, 800, 600);
    TScreen screen(area);
    struct Case {
        QRect placed;
        QSize minimum;
        QRect expected;
    };
    const Case cases[] = {
        {QRect(200, 100, 300, 200), QSize(), QRect(200, 100, 300, 200)},    // inside: left alone
        {QRect(2000, 1500, 300, 200), QSize(), QRect(592, 420, 300, 200)},  // off the screen
        {QRect(-500, -400, 300, 200), QSize(), QRect(100, 50, 300, 200)},   // above and left
        {QRect(300, 300, 1000, 900), QSize(), QRect(100, 50, 792, 570)},    // too large
        {QRect(300, 300, 1000, 900), QSize(850, 100), QRect(100, 50, 850, 570)}, // minimum wins
    };
    // Positions are the frame's: its borders and title bar come on top of the size.
    TFrame frame(QMargins(4, 26, 4, 4));
    for (const Case& c : cases) {
        QWidget window;
        if (c.minimum.isValid())
            window.setMinimumSize(c.minimum);
        window.setGeometry(c.placed);
        FitFormToScreen(&window);
        EXPECT_EQ(window.geometry(), c.expected) << c.placed.x() << "," << c.placed.y();
    }
}

// Moves a window back to a place each time something else moves it (as a window manager that
// insists on its own placement would), counting those moves.
class TMoveBack : public QObject {
public:
    TMoveBack(QWidget* window, QPoint place, int* count) : FWindow(window), FPlace(place), FCount(count)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move && FWindow->pos() != FPlace) {
            ++*FCount;
            QTimer::singleShot(0, this, [this] { FWindow->move(FPlace); });
        }
        return false;
    }

private:
    QWidget* FWindow;
    QPoint FPlace;
    int* FCount;
};

// A window shown, then moved to placed (as a window manager's late placement does).
void ShowThenPlace(QWidget& window, QPoint placed)
{
    window.setGeometry(QRect(QPoint(300, 100), QSize(300, 200)));
    window.show();
    QCoreApplication::processEvents();
    window.move(placed);
    QCoreApplication::processEvents();
}

// A window the window manager places after it was fitted (its own placement can come late, the
// window inside the screen and its title bar above it) is fitted again; one the user leaves part
// way off a side, its title bar on the screen, is left where it is.
TEST(FitFormToScreen, AWindowPlacedLaterWithItsTitleBarOffTheScreenIsFittedAgain)
{
    const QRect area(100, 50, 800, 600);
    TScreen screen(area);
    TFrame frame(QMargins(4, 26, 4, 4));
    InstallScreenFitter();
    struct Case {
        QPoint placed;
        QPoint expected;
    };
    const Case cases[] = {
        {QPoint(200, 30), QPoint(200, 50)},    // title bar above the screen: moved down
        {QPoint(200, 640), QPoint(200, 420)},  // title bar below it: moved up
        {QPoint(750, 200), QPoint(750, 200)},   // part way off the right, title bar on it: kept
        {QPoint(300, 100), QPoint(300, 100)},   // inside: kept
    };
    for (const Case& c : cases) {
        QWidget window;
        ShowThenPlace(window, c.placed);
        EXPECT_EQ(window.pos(), c.expected) << c.placed.x() << "," << c.placed.y();
    }
    // A window manager that puts the title bar back above the screen each time: fitted a few
    // times, not fought for ever.
    QWidget window;
    ShowThenPlace(window, QPoint(300, 100));
    int fits = 0;
    TMoveBack back(&window, QPoint(200, 30), &fits);
    window.move(200, 30);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_GE(fits, 1);
    EXPECT_LE(fits, 10);
}

// Several screens, the first the primary one.
struct TScreens {
    explicit TScreens(QList<QRect> areas) { SetScreenListHook([areas] { return areas; }); }
    ~TScreens() { SetScreenListHook({}); }
};

// With a second screen above or beside the first a window's title bar may lie across both, or
// wholly on the other one: the user can still take it there, and it is left where it is. One off
// every screen is fitted into the screen under its middle.
TEST(FitFormToScreen, ATitleBarAcrossTwoScreensIsLeftWhereItIs)
{
    TFrame frame(QMargins(4, 26, 4, 4));
    InstallScreenFitter();
    // The first screen is not at the origin, so a screen above it or on its left is placed at
    // coordinates every platform keeps.
    const QRect main(1000, 1000, 800, 600);
    struct Case {
        const char* layout;
        QList<QRect> screens;
        QPoint placed;
        QPoint expected;
    };
    const Case cases[] = {
        // A second screen above the first.
        {"above, across both", {main, QRect(1000, 400, 800, 600)}, QPoint(1200, 990), QPoint(1200, 990)},
        {"above, on the upper one", {main, QRect(1000, 400, 800, 600)}, QPoint(1200, 700), QPoint(1200, 700)},
        {"above, above both", {main, QRect(1000, 400, 800, 600)}, QPoint(1200, 380), QPoint(1200, 400)},
        // A narrower one above: across both where it lies over the first, else partly over nothing.
        {"narrow above, across both", {main, QRect(1000, 400, 400, 600)}, QPoint(1300, 990), QPoint(1300, 990)},
        {"narrow above, beside it", {main, QRect(1000, 400, 400, 600)}, QPoint(1450, 990), QPoint(1450, 1000)},
        // A lower one on the left: a title bar higher than its top, over nothing, is moved down.
        {"left and lower, across both", {main, QRect(200, 1100, 800, 600)}, QPoint(900, 1150), QPoint(900, 1150)},
        {"left and lower, above it", {main, QRect(200, 1100, 800, 600)}, QPoint(500, 1050), QPoint(500, 1100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        TScreens screens(c.screens);
        QWidget window;
        ShowThenPlace(window, c.placed);
        EXPECT_EQ(window.pos(), c.expected) << window.x() << "," << window.y();
        EXPECT_EQ(window.size(), QSize(300, 200));
    }
}

} // namespace

} // namespace placement_test
