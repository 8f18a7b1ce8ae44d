// Every window on the screen: the Restore Wizard, the archive search and the three new-profile
// wizards open inside a 1366 x 768 and a 1280 x 720 screen area with their buttons on it, with and
// without a stored placement from a larger screen; the fitting rule itself on a plain window.
#include "frmarchivesearch.h"
#include "frmmain.h"
#include "frmrestore.h"
#include "main/listedprofile.h"
#include "programharness.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"

#include "editorrunners.h"
#include "frmproperties.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

namespace placement_test {

using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

// The screen area the program places its windows in, reset afterwards.
struct TScreen {
    explicit TScreen(QRect area) { SetScreenAreaHook([area](const QWidget*) { return area; }); }
    ~TScreen() { SetScreenAreaHook({}); }
};

const QRect kScreens[] = {QRect(0, 0, 1366, 768), QRect(0, 0, 1280, 720)};

// "" when the window's frame and the named buttons lie inside the area, else what is outside.
QString Outside(QWidget* window, const QRect& area, const QStringList& buttons)
{
    QStringList faults;
    const QRect frame = window->frameGeometry();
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
        const QRect at(button->mapTo(window, QPoint(0, 0)) + window->geometry().topLeft(), button->size());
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
        {QRect(2000, 1500, 300, 200), QSize(), QRect(600, 450, 300, 200)},  // off the screen
        {QRect(-500, -400, 300, 200), QSize(), QRect(100, 50, 300, 200)},   // above and left
        {QRect(300, 300, 1000, 900), QSize(), QRect(100, 50, 800, 600)},    // too large
        {QRect(300, 300, 1000, 900), QSize(850, 100), QRect(100, 50, 850, 600)}, // minimum wins
    };
    for (const Case& c : cases) {
        QWidget window;
        if (c.minimum.isValid())
            window.setMinimumSize(c.minimum);
        window.setGeometry(c.placed);
        FitFormToScreen(&window);
        EXPECT_EQ(window.geometry(), c.expected) << c.placed.x() << "," << c.placed.y();
    }
}

} // namespace

} // namespace placement_test
