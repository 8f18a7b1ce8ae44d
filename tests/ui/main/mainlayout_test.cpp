// The main window's workspace layouts in the running program: the five frames with their boxes,
// the layout commands, the home page, and each layout's desktop (placement, panel sizes, box
// states, bottom tab) kept across layout switches and restarts.
#include "programharness.h"

#include "frameworkspace.h"
#include "frmworkspace.h"
#include "mainlayout.h"
#include "mainwindowdesktop.h"
#include "zevbglobals.h"
#include "zevbuidesktopui.h"
#include "zevgroupboxwidget.h"
#include "zevheadernotifications.h"
#include "zevnavpane.h"
#include "zevvirtualtrees.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbuidesktop.h"

#include <QAction>
#include <QApplication>
#include <QTreeView>
#include <QMap>
#include <QContextMenuEvent>
#include <QLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <limits>

namespace mainlayout_test {

using namespace zvbdefs;

namespace {

// A 1280 x 1024 screen (or the given one) for the placement rules, reset afterwards.
struct TScreen {
    explicit TScreen(QRect area = QRect(0, 0, 1280, 1024))
    {
        SetScreenAreaHook([area](const QWidget*) { return area; });
    }
    ~TScreen() { SetScreenAreaHook({}); }
};

template <class T = QWidget>
T* ChildNamed(QWidget* window, const char* name)
{
    return window->findChild<T*>(QLatin1String(name));
}

void Trigger(QWidget* window, const char* action)
{
    QAction* entry = ChildNamed<QAction>(window, action);
    ASSERT_NE(entry, nullptr) << action;
    entry->trigger();
    TZEVBProgramHarness::WaitFor([] { return false; }, 30);
}

// Chooses the layout in the workspace dialog the View menu opens.
void ChooseThroughTheMenu(TZEVBProgramHarness& h, QWidget* window, const char* radio)
{
    bool shown = false;
    h.OnDialog("frmWorkspace", [&shown, radio](QDialog* dialog) {
        shown = true;
        // A click on the picture checks its button.
        QString picture = QString::fromLatin1(radio).replace(QLatin1String("rb"), QLatin1String("img"));
        QTest::mouseClick(dialog->findChild<QWidget*>(picture), Qt::LeftButton);
        EXPECT_TRUE(dialog->findChild<QRadioButton*>(QLatin1String(radio))->isChecked());
        dialog->accept();
    });
    Trigger(window, "actViewWorkspaceLayout");
    EXPECT_TRUE(shown);
}

QWidget* BoxPanel(QWidget* window, const char* box)
{
    auto* widget = ChildNamed<TZEVGroupBoxWidget>(window, box);
    return widget ? widget->parentWidget() : nullptr;
}

QByteArray ReplaceAll(QByteArray text, const QString& pattern, const QString& with)
{
    return QString::fromUtf8(text).replace(QRegularExpression(pattern), with).toUtf8();
}

} // namespace

TEST(MainLayout, TheFiveLayoutsPlaceTheBoxesAndOnlyChangedLayoutsRebuild)
{
    TScreen screen;
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    TZEVBMainLayout* layout = TZEVBMainLayout::Of(window);
    struct TCase {
        TZEVBLayout Layout;
        const char* Frame;
        const char* Screen;
        const char* Profiles;
        const char* Items;
        const char* Archives;
        const char* Content;
        bool ArchivesCollapsible;
        bool ContentCollapsible;
    };
    const TCase cases[] = {
        {layoutSideBySide, "TframeWorkspaceSideBySide", "layout_sidebyside", "pnlProfiles", "pnlProfileItems",
         "pnlArchiveList", "pnlArchiveContent", false, true},
        {layoutTabbed, "TframeWorkspaceTabbed", "layout_tabbed", "pnlProfiles", "pnlProfileItems", "pnlArchiveList",
         "pnlArchiveContent", false, false},
        {layoutColumn, "TframeWorkspaceColumn", "layout_column", "pnlProfiles", "pnlProfileItems", "pnlArchiveList",
         "pnlArchiveContent", false, false},
        {layoutFull, "TframeWorkspaceFull", "layout_full", "pnlProfiles", "pnlProfileItems", "pnlArchiveList",
         "pnlArchiveContent", true, true},
    };
    EXPECT_EQ(layout->AppliedMode(), 1);
    EXPECT_EQ(layout->AppliedLayout(), layoutFull);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Frame);
        layout->ChooseLayout = [&c](QWidget*, TZEVBLayout& chosen) { return chosen = c.Layout, true; };
        Trigger(window, "actViewWorkspaceLayout");
        TframeWorkspace* frame = layout->Frame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(QString::fromLatin1(frame->metaObject()->className()), c.Frame);
        EXPECT_EQ(window->findChildren<TframeWorkspace*>().size(), 1);
        EXPECT_EQ(zevbmain::ProgramSettings->GetLayoutMode(), c.Layout);
        EXPECT_EQ(zevbmain::ProgramSettings->CurrentDesktop(), c.Layout == layoutFull
                                                                  ? zevbmain::ProgramSettings->UIDesktopFull()
                                                                  : zevbmain::ProgramSettings->CurrentDesktop());
        EXPECT_EQ(BoxPanel(window, "gbBackupSets"), frame->Panel(c.Profiles));
        EXPECT_EQ(BoxPanel(window, "gbBackupItems"), frame->Panel(c.Items));
        EXPECT_EQ(BoxPanel(window, "gbArchives"), frame->Panel(c.Archives));
        EXPECT_EQ(BoxPanel(window, "gbArchiveContent"), frame->Panel(c.Content));
        EXPECT_EQ(ChildNamed<QWidget>(window, "pnlHome")->parentWidget(), frame->HomePage());
        EXPECT_TRUE(ChildNamed<QToolBar>(window, "ToolBarMain")->isVisible());
        EXPECT_EQ(bool(ChildNamed<TZEVGroupBoxWidget>(window, "gbArchives")->Options() & fgoCanCollapse),
                  c.ArchivesCollapsible);
        EXPECT_EQ(bool(ChildNamed<TZEVGroupBoxWidget>(window, "gbArchiveContent")->Options() & fgoCanCollapse),
                  c.ContentCollapsible);
        EXPECT_FALSE(ChildNamed<TZEVGroupBoxWidget>(window, "gbBackupSets")->Options() & fgoCanCollapse);
        EXPECT_EQ(ChildNamed<QAction>(window, "actViewShowArchives")->isVisible(), c.Layout == layoutFull);
        if (auto* tabs = qobject_cast<TframeWorkspaceContentTabs*>(frame)) {
            EXPECT_EQ(tabs->ContentTabs()->currentIndex(), 0);
            EXPECT_EQ(tabs->ContentPages()->currentWidget()->objectName(), "tsContentItems");
            // The tab set switches the content pages.
            tabs->ContentTabs()->setCurrentIndex(1);
            EXPECT_EQ(tabs->ContentPages()->currentWidget()->objectName(), "tsContentArchives");
            tabs->SelectContentTab(tabs->ContentPages()->widget(0));
            EXPECT_EQ(tabs->ContentTabs()->currentIndex(), 0);
        }
        frame->ShowContentPage();
        TZEVBProgramHarness::SaveScreen(window, c.Screen);
        // The layout shown again: nothing is rebuilt.
        Trigger(window, "actViewWorkspaceLayout");
        EXPECT_EQ(layout->Frame(), frame);
    }

    // Tray: the mini frame with the profiles only, no toolbar, the window's own home page.
    Trigger(window, "actTbTray");
    ASSERT_NE(qobject_cast<TframeWorkspaceMini*>(layout->Frame()), nullptr);
    EXPECT_EQ(layout->AppliedMode(), 0);
    EXPECT_FALSE(ChildNamed<QToolBar>(window, "ToolBarMain")->isVisible());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actFullModeBar")->isVisible());
    EXPECT_EQ(BoxPanel(window, "gbBackupSets"), layout->Frame()->Panel("pnlProfiles"));
    EXPECT_EQ(BoxPanel(window, "gbBackupItems")->objectName(), "pnlLayoutItems");
    EXPECT_EQ(BoxPanel(window, "gbArchives")->objectName(), "pnlLayoutArchives");
    EXPECT_EQ(BoxPanel(window, "gbArchiveContent")->objectName(), "pnlLayoutArchiveContent");
    EXPECT_FALSE(ChildNamed<QWidget>(window, "gbBackupItems")->isVisible());
    EXPECT_EQ(ChildNamed<QWidget>(window, "pnlHome")->parentWidget()->objectName(), "tsHome");
    EXPECT_EQ(zevbmain::ProgramSettings->CurrentDesktop(), zevbmain::ProgramSettings->UIDesktopMini());
    TZEVBProgramHarness::SaveScreen(window, "layout_mini");
    Trigger(window, "actFullModeBar");
    EXPECT_EQ(layout->AppliedMode(), 1);
    EXPECT_FALSE(ChildNamed<QAction>(window, "actFullModeBar")->isVisible());
    EXPECT_TRUE(ChildNamed<QToolBar>(window, "ToolBarMain")->isVisible());
    ASSERT_TRUE(h.Exit());
}

TEST(MainLayout, FirstPlacementFollowsTheScreenAndEachLayoutKeepsItsOwn)
{
    {
        SCOPED_TRACE("1280 pixels");
        TScreen screen;
        TZEVBProgramHarness h;
        TfrmMain* window = h.Start();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->size(), QSize(871, 686));
        // Centred (within the frame's border, which the display server adds at the first show).
        EXPECT_LE((window->frameGeometry().center() - QPoint(639, 511)).manhattanLength(), 6);
        // Tray: the mini layout's first use at the bottom right, 25 above the edge.
        Trigger(window, "actViewTrayMode");
        EXPECT_EQ(window->size(), QSize(500, 300));
        EXPECT_EQ(window->frameGeometry().bottomRight(), QPoint(1279, 1024 - 25 - 1));
        EXPECT_FALSE(ChildNamed<QAction>(window, "actViewFullMode")->isChecked());
        // Back in full mode the full layout's placement returns, also after the user moved it.
        window->setGeometry(100, 120, 900, 640);
        Trigger(window, "actViewFullMode");
        window->setGeometry(40, 50, 1000, 700);
        Trigger(window, "actViewTrayMode");
        EXPECT_EQ(window->geometry(), QRect(100, 120, 900, 640));
        Trigger(window, "actViewFullMode");
        EXPECT_EQ(window->geometry(), QRect(40, 50, 1000, 700));
        ASSERT_TRUE(h.Exit());
    }
    {
        SCOPED_TRACE("small screen");
        TScreen screen(QRect(0, 0, 1000, 700));
        TZEVBProgramHarness h;
        TfrmMain* window = h.Start();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
        ASSERT_TRUE(h.Exit());
    }
}

TEST(MainLayout, StoredDesktopsAreRestoredWithTheirRepairs)
{
    TScreen screen;
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    window->resize(900, 700);
    window->move(21, 53);
    ASSERT_TRUE(h.Exit());
    QByteArray general = h.ReadSettingsFile("general.xml");
    // Kept with its title bar above the screen (the program moves a window it shows back on the
    // screen, so the file says it: kept on another screen, or edited).
    ASSERT_TRUE(general.contains("<Left>21</Left>") && general.contains("<Top>53</Top>")) << general.toStdString();
    general.replace("<Left>21</Left>", "<Left>-20</Left>");
    general.replace("<Top>53</Top>", "<Top>-50</Top>");
    // A bottom panel taller than its parent, and a bottom tab beyond the tabs.
    int entry = general.indexOf("<ControlID>pnlArchiveList</ControlID>");
    while (entry >= 0 && general.mid(entry, 80).indexOf("<ItemName>HEIGHT</ItemName>") < 0)
        entry = general.indexOf("<ControlID>pnlArchiveList</ControlID>", entry + 1);
    ASSERT_GE(entry, 0) << general.toStdString();
    const int from = general.indexOf("<ItemValue>", entry) + 11;
    general.replace(from, general.indexOf("</ItemValue>", from) - from, "5000");
    ASSERT_TRUE(general.contains("<ItemValue>5000</ItemValue>")) << general.toStdString();
    general = ReplaceAll(general, "<MWBottomPageIndex>\\d+</MWBottomPageIndex>",
                         "<MWBottomPageIndex>7</MWBottomPageIndex>");
    h.WriteSettingsFile("general.xml", general);

    window = h.Start();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->size(), QSize(900, 700));
    QWidget* list = FindMainControl(window, "pnlArchiveList");
    ASSERT_NE(list, nullptr);
    // parent - 100 when restored (the display server may trim the window by its border later)
    EXPECT_NEAR(list->height(), list->parentWidget()->height() - 100, 3);
    EXPECT_EQ(ChildNamed<QTabBar>(window, "tabsetBottom")->currentIndex(), 0);
    EXPECT_EQ(ChildNamed<QTabWidget>(window, "pcBottom")->currentIndex(), 0);
    ASSERT_TRUE(h.Exit());
}

// The main window's size kept at another scale or font size is taken relative to it: kept at
// 150 % it keeps its size on a screen now at 100 % (at least the default layout's size where the
// screen has room), kept with a smaller font it grows with the text; one that does not say where
// it was kept grows to the default layout's size; one kept here stays as the user left it. The
// log keeps a few lines in every case (it was kept squeezed to its tabs).
TEST(MainLayout, ASizeKeptAtALargerScaleGrowsAndTheLogShows)
{
    const QRect area(0, 0, 1366, 738);
    TScreen screen(area);
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    const int scale = qRound(window->devicePixelRatioF() * 100);
    const int font = window->fontMetrics().height();
    ASSERT_TRUE(h.Exit());
    const QByteArray saved = h.ReadSettingsFile("general.xml");
    ASSERT_TRUE(saved.contains("<Scale>")) << saved.toStdString();
    ASSERT_TRUE(saved.contains("<FontHeight>")) << saved.toStdString();

    struct TRow {
        const char* Name;
        QSize Kept;
        int KeptScale;  // 0: not kept (a file from before)
        int KeptFont;
        QSize Expected; // before the screen's bound and the layout's need
    };
    const QSize standard = MainWindowDefaultSize();
    const int larger = scale * 3 / 2;
    const TRow rows[] = {
        {"kept at 150 %", QSize(903, 480), larger, font,
         QSize(qRound(903.0 * larger / scale), qRound(480.0 * larger / scale)).expandedTo(standard)},
        {"kept with a smaller font", QSize(600, 420), scale, font * 2 / 3,
         QSize(qRound(600.0 * font / (font * 2 / 3)), qRound(420.0 * font / (font * 2 / 3)))},
        {"kept without scale and font", QSize(903, 480), 0, 0, QSize(903, 480).expandedTo(standard)},
        // A damaged or hand-edited file: a scale or font size no screen gives is not believed.
        {"kept at a scale of 1 %", QSize(903, 480), 1, font, QSize(903, 480).expandedTo(standard)},
        {"kept with a font of the largest number", QSize(903, 480), scale, std::numeric_limits<int>::max(),
         QSize(903, 480).expandedTo(standard)},
        {"kept here", QSize(820, 600), scale, font, QSize(820, 600)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        QByteArray general = ReplaceAll(saved, "<MWLogAreaHeight>\\d+</MWLogAreaHeight>",
                                        "<MWLogAreaHeight>31</MWLogAreaHeight>");
        // The main window's placement in every layout's desktop.
        const auto setPlacement = [&](const char* tag, int value) {
            const QByteArray open = QByteArray("<") + tag + ">";
            int places = 0;
            for (int at = general.indexOf("<WndMain>"); at >= 0; at = general.indexOf("<WndMain>", at + 1), ++places) {
                const int end = general.indexOf("</WndMain>", at);
                const int from = general.indexOf(open, at);
                ASSERT_TRUE(from > at && from < end) << tag;
                general.replace(from + open.size(), general.indexOf("</", from) - from - open.size(),
                                QByteArray::number(value));
            }
            EXPECT_GT(places, 0) << general.toStdString();
        };
        setPlacement("Width", row.Kept.width());
        setPlacement("Height", row.Kept.height());
        setPlacement("Left", 0);
        setPlacement("Top", 0);
        if (row.KeptScale > 0) {
            setPlacement("Scale", row.KeptScale);
            setPlacement("FontHeight", row.KeptFont);
        } else {
            general = ReplaceAll(general, "<Scale>\\d+</Scale>|<FontHeight>\\d+</FontHeight>", QString());
            ASSERT_FALSE(general.contains("<Scale>"));
        }
        h.WriteSettingsFile("general.xml", general);

        window = h.Start();
        ASSERT_NE(window, nullptr);
        window->show();
        TZEVBProgramHarness::WaitFor([] { return false; }, 100);
        const QSize need = window->minimumSizeHint();
        // Room for the frame the window is placed with before the window manager framed it (a
        // title bar of two lines), or for the one it has.
        const QMargins frame = FrameMargins(window);
        const int title = std::max({window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window),
                                    2 * window->fontMetrics().height(), frame.top()});
        const QSize room = area.size() - QSize(std::max(8, frame.left() + frame.right()), title + 4);
        const QSize expected = row.Expected.expandedTo(need).boundedTo(room);
        EXPECT_GE(window->width(), expected.width()) << window->width() << "x" << window->height();
        EXPECT_GE(window->height(), expected.height()) << window->width() << "x" << window->height();
        // Never more than asked for where the screen has room.
        EXPECT_LE(window->width(), std::max(expected.width(), need.width()) + 1);
        QWidget* log = ChildNamed(window, "pcBottom");
        ASSERT_NE(log, nullptr);
        EXPECT_GE(log->height(), 3 * log->fontMetrics().height()) << log->height();
        TZEVBProgramHarness::SaveScreen(window, QStringLiteral("frmMain_kept_") +
                                                    QString::fromLatin1(row.Name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(h.Exit());
    }
}

TEST(MainLayout, ThroughTheMenusEachLayoutReopensAsItWasLeft)
{
    TScreen screen;
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    // Full: collapse the archives box by a click on its caption; another size and bottom tab.
    auto* archives = ChildNamed<TZEVGroupBoxWidget>(window, "gbArchives");
    QTest::mouseClick(archives, Qt::LeftButton, {}, archives->CaptionRect().center());
    EXPECT_TRUE(archives->Collapsed());
    Trigger(window, "actViewRunningJobs");
    EXPECT_EQ(ChildNamed<TZEVGroupBoxWidget>(window, "gbBottom")->Caption(), "Running Jobs");
    window->setGeometry(30, 40, 1100, 800);
    TZEVBProgramHarness::WaitFor([] { return false; }, 50);
    const int leftWidth = FindMainControl(window, "pnlLeft")->width();
    // Column through the dialog, with its own size.
    ChooseThroughTheMenu(h, window, "rbColumn");
    TZEVBMainLayout* layout = TZEVBMainLayout::Of(window);
    ASSERT_NE(qobject_cast<TframeWorkspaceColumn*>(layout->Frame()), nullptr);
    EXPECT_FALSE(archives->Collapsed()); // fixed here
    window->setGeometry(60, 70, 950, 760);
    ASSERT_TRUE(h.Exit());

    window = h.Start();
    ASSERT_NE(window, nullptr);
    layout = TZEVBMainLayout::Of(window);
    ASSERT_NE(qobject_cast<TframeWorkspaceColumn*>(layout->Frame()), nullptr);
    EXPECT_EQ(window->geometry(), QRect(60, 70, 950, 760));
    ChooseThroughTheMenu(h, window, "rbFull");
    ASSERT_NE(qobject_cast<TframeWorkspaceFull*>(layout->Frame()), nullptr);
    EXPECT_EQ(window->geometry(), QRect(30, 40, 1100, 800));
    TZEVBProgramHarness::WaitFor([] { return false; }, 50);
    archives = ChildNamed<TZEVGroupBoxWidget>(window, "gbArchives");
    EXPECT_TRUE(archives->Collapsed());
    EXPECT_EQ(archives->parentWidget()->height(), archives->CollapsedHeight());
    EXPECT_EQ(FindMainControl(window, "pnlLeft")->width(), leftWidth);
    TZEVBProgramHarness::SaveScreen(window, "layout_full_archives_collapsed");
    EXPECT_EQ(ChildNamed<QTabBar>(window, "tabsetBottom")->currentIndex(), 1);
    // The View menu shows the states; "Show Archives" expands the box again.
    ChildNamed<QMenu>(window, "menuView")->popup(window->geometry().center());
    EXPECT_FALSE(ChildNamed<QAction>(window, "actViewShowArchives")->isChecked());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actViewRunningJobs")->isChecked());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actViewFullMode")->isChecked());
    ChildNamed<QMenu>(window, "menuView")->close();
    Trigger(window, "actViewShowArchives");
    EXPECT_FALSE(archives->Collapsed());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actViewShowArchives")->isChecked());
    ASSERT_TRUE(h.Exit());
}

TEST(MainLayout, HomeButtonsToolbarOptionsAndTheWorkspaceDialog)
{
    TScreen screen;
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    const char* buttons[] = {"btnHomeNewBackupSet", "btnHomeNewSync",   "btnHomeNewCleanup",
                             "btnHomeNewGroup",     "btnHomeWorkspace", "btnHomeOptions"};
    EXPECT_EQ(ChildNamed(window, buttons[0])->y(), 73);
    EXPECT_EQ(ChildNamed(window, buttons[2])->y(), 73 + 62);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(ChildNamed(window, buttons[i])->y() - ChildNamed(window, buttons[i - 1])->y(), 31) << buttons[i];
    window->ShowHome();
    TZEVBProgramHarness::SaveScreen(window, "layout_full_home");
    // The header: two blanks and the product's name.
    ASSERT_FALSE(zevbmain::AppInfo->ProductName.isEmpty());
    EXPECT_EQ(ChildNamed<TZEVNavPanelHeader>(window, "hdrHomeBackup")->Caption(), "  " + zevbmain::AppInfo->ProductName);

    // Captions: 63 x 36 buttons; without: 22 x 22. Grouped: "New..." and "Add" only.
    auto* toolbar = ChildNamed<QToolBar>(window, "ToolBarMain");
    auto button = [&](const char* action) { return toolbar->widgetForAction(ChildNamed<QAction>(window, action)); };
    EXPECT_TRUE(ChildNamed<QAction>(window, "actTextLabel")->isChecked());
    EXPECT_EQ(button("actTbTray")->size(), QSize(63, 36));
    EXPECT_TRUE(ChildNamed<QAction>(window, "actTbNew")->isVisible());
    EXPECT_FALSE(ChildNamed<QAction>(window, "actTbBackup")->isVisible());
    Trigger(window, "actTextLabel");
    EXPECT_EQ(button("actTbTray")->size(), QSize(22, 22));
    Trigger(window, "actGroupButtons");
    EXPECT_FALSE(ChildNamed<QAction>(window, "actTbNew")->isVisible());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actTbBackup")->isVisible());
    EXPECT_EQ(button("actTbBackup")->size(), QSize(22, 22));
    ASSERT_TRUE(h.Exit());
    window = h.Start();
    ASSERT_NE(window, nullptr);
    toolbar = ChildNamed<QToolBar>(window, "ToolBarMain");
    EXPECT_FALSE(ChildNamed<QAction>(window, "actTextLabel")->isChecked());
    EXPECT_FALSE(ChildNamed<QAction>(window, "actGroupButtons")->isChecked());
    EXPECT_TRUE(ChildNamed<QAction>(window, "actTbBackup")->isVisible());
    EXPECT_EQ(button("actTbTray")->size(), QSize(22, 22));

    // The dialog: the current layout checked, anything else checks "Full"; Cancel changes nothing.
    TfrmWorkspace dialog;
    dialog.SetLayout(layoutTabbed);
    EXPECT_EQ(dialog.Layout(), layoutTabbed);
    dialog.SetLayout(layoutMini);
    EXPECT_EQ(dialog.Layout(), layoutFull);
    dialog.show();
    TZEVBProgramHarness::SaveScreen(&dialog, "workspace_dialog");
    dialog.hide();
    h.OnDialog("frmWorkspace", [](QDialog* open) { open->reject(); });
    Trigger(window, "actViewWorkspaceLayout");
    EXPECT_EQ(zevbmain::ProgramSettings->GetLayoutMode(), layoutFull);
    ASSERT_TRUE(h.Exit());
}

TEST(MainLayout, NewLogsBarInTheHeaderRunsTheLogManagerAndGoes)
{
    TScreen screen;
    TZEVBProgramHarness h;
    int shown = 0;
    MainHooks().CountNewProfileLogs = [] { return 3; };
    DialogRunners().AdvancedLogsShowNew = [&shown] { ++shown; };
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    QWidget* header = ChildNamed(window, "pnlHeaderMessages");
    auto* bars = qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars);
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->Bars().size(), 1);
    EXPECT_EQ(bars->Bars().first()->TextLabel->text(), "3 new event logs. Click here to view...");
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->height(), 22);
    TZEVBProgramHarness::SaveScreen(window, "main_window_message_bar");
    QTest::mouseClick(bars->Bars().first()->TextLabel, Qt::LeftButton);
    TZEVBProgramHarness::WaitFor([] { return false; }, 30);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(bars->Bars().isEmpty());
    EXPECT_EQ(header->height(), 0);
    ASSERT_TRUE(h.Exit());
}

TEST(MainLayout, GeneralXmlKeepsEveryLayoutsDesktop)
{
    TScreen screen;
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    TZVBSettings* settings = zevbmain::ProgramSettings;
    const QList<TZEVBUIDesktop*> desktops = {settings->UIDesktopFull(), settings->UIDesktopSideBySide(),
                                             settings->UIDesktopTabbed(), settings->UIDesktopColumn(),
                                             settings->UIDesktopMini()};
    // The current (full) desktop is written from the window at exit; the others as they are.
    for (int i = 1; i < desktops.size(); ++i) {
        desktops[i]->GetWndMain()->Width = 600 + i;
        desktops[i]->GetWndMain()->Height = 400 + i;
        desktops[i]->MWBottomPageIndex = i % 3;
        desktops[i]->MWToolBarHideCaptions = i % 2;
        TControlOptionsItem* item = desktops[i]->GetControlOptionsList()->Add();
        item->ControlID = QStringLiteral("pnlProfiles");
        item->ItemName = QStringLiteral("WIDTH");
        item->ItemValue = QString::number(200 + i);
    }
    QByteArray before[5];
    for (int i = 0; i < 5; ++i)
        before[i] = desktops[i]->GetXML();
    ASSERT_TRUE(h.Exit());
    ASSERT_NE(h.Start(), nullptr);
    settings = zevbmain::ProgramSettings;
    const QList<TZEVBUIDesktop*> loaded = {settings->UIDesktopFull(), settings->UIDesktopSideBySide(),
                                           settings->UIDesktopTabbed(), settings->UIDesktopColumn(),
                                           settings->UIDesktopMini()};
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(loaded[i]->GetXML(), before[i]) << i;
    EXPECT_EQ(loaded[0]->GetControlOptionsList()->Count(), 6);
    ASSERT_TRUE(h.Exit());
}

// The program's trees of the main window by their identifiers.
QMap<QString, QTreeView*> MainTrees(QWidget* window)
{
    QMap<QString, QTreeView*> trees;
    for (QTreeView* tree : window->findChildren<QTreeView*>())
        if (MainTreeIDs().contains(tree->property("zevbTVID").toString()))
            trees.insert(tree->property("zevbTVID").toString(), tree);
    return trees;
}

// All seven trees: a right click on the header opens the column menu (not the tree's own), whose
// entries show and hide columns; widths and shown columns come back at the next start, and each
// layout keeps its own.
TEST(MainLayout, MainTreesHaveTheColumnMenuAndKeepTheirColumnsPerLayout)
{
    TScreen screen;
    TZEVBProgramHarness h;
    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    QMap<QString, QTreeView*> trees = MainTrees(window);
    ASSERT_EQ(trees.size(), 7) << trees.keys().join(' ').toStdString();
    QMap<QString, int> widths;
    QMap<QString, bool> lastShown;
    QMap<QString, int> widthColumn;
    int step = 0;
    for (auto it = trees.begin(); it != trees.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QTreeView* tree = it.value();
        QHeaderView* header = tree->header();
        ASSERT_GE(header->count(), 3);
        // A right click on the header (its viewport receives it).
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), header->viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(header->viewport(), &click);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), "pmTreeHeader");
        const QList<QAction*> entries = menu->actions();
        ASSERT_EQ(entries.size(), header->count() + 2);
        EXPECT_FALSE(entries[0]->isEnabled());
        EXPECT_EQ(entries.last()->text(), "Customize...");
        if (step == 0)
            TZEVBProgramHarness::SaveScreen(menu, "frmMain_treeheadermenu");
        // The last column shown or hidden through its entry.
        const int last = header->count() - 1;
        QAction* entry = entries[last];
        const bool wasHidden = tree->isColumnHidden(last);
        EXPECT_EQ(entry->isChecked(), !wasHidden);
        entry->trigger();
        menu->close();
        EXPECT_EQ(tree->isColumnHidden(last), !wasHidden);
        lastShown[it.key()] = wasHidden;
        // A shown column before the last one gets a width of its own.
        int column = 1;
        while (column < last - 1 && tree->isColumnHidden(column))
            ++column;
        ASSERT_FALSE(tree->isColumnHidden(column));
        widthColumn[it.key()] = column;
        widths[it.key()] = 61 + 7 * step++;
        header->resizeSection(column, widths[it.key()]);
    }
    ASSERT_TRUE(h.Exit());

    window = h.Start();
    ASSERT_NE(window, nullptr);
    trees = MainTrees(window);
    for (auto it = trees.begin(); it != trees.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(it.value()->header()->sectionSize(widthColumn[it.key()]), widths[it.key()]);
        EXPECT_EQ(!it.value()->isColumnHidden(it.value()->header()->count() - 1), lastShown[it.key()]);
    }
    // Another layout has its own columns: none stored yet, the trees keep theirs; changed there,
    // each layout gives back its own.
    QTreeView* profiles = trees.value("ZEVB_TVID_MAINPROFILES");
    ASSERT_NE(profiles, nullptr);
    const int column = widthColumn["ZEVB_TVID_MAINPROFILES"];
    zevbmain::ProgramSettings->SetLayoutMode(layoutTabbed);
    MainHooks().ApplyLayout(window);
    EXPECT_EQ(profiles->header()->sectionSize(column), widths["ZEVB_TVID_MAINPROFILES"]);
    profiles->header()->resizeSection(column, 140);
    zevbmain::ProgramSettings->SetLayoutMode(layoutFull);
    MainHooks().ApplyLayout(window);
    EXPECT_EQ(profiles->header()->sectionSize(column), widths["ZEVB_TVID_MAINPROFILES"]);
    zevbmain::ProgramSettings->SetLayoutMode(layoutTabbed);
    MainHooks().ApplyLayout(window);
    EXPECT_EQ(profiles->header()->sectionSize(column), 140);
    ASSERT_TRUE(h.Exit());
}

} // namespace mainlayout_test
