#include "foundation/zevbsettings.h"
#include "platform/paths.h"
#include "zevbuidesktopui.h"
#include "zevvirtualtrees.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <algorithm>
#include <limits>

namespace zevbuidesktop_test {

namespace {
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QDir().mkpath(FDir.path() + "/common");
        qputenv("ZEVB_COMMON_DATA", QFile::encodeName(FDir.path() + "/common"));
    }
    void TearDown() override { qunsetenv("ZEVB_COMMON_DATA"); }
    std::unique_ptr<TZVBSettings> Program()
    {
        return std::make_unique<TZVBSettings>(QStringLiteral("zevbtest.xml"), progMain, QStringLiteral("Maker"),
                                              QStringLiteral("Product"));
    }
    QString GeneralPosix(const TZVBSettings& s) const { return zevb::platform::NativePath(s.GeneralFileName); }

    QTemporaryDir FDir;
};

void MakeColumns(TZEVVirtualTree& tree)
{
    tree.SetHeaderColumns({{"Name", {}}, {"Status", "Run"}, {"Last Run", {}}, {"Target", {}}}, {200, 70, 90, 150});
}
} // namespace

TEST_F(DesktopTest, TreeOptionsSurviveGeneralXml)
{
    {
        auto s = Program();
        s->SelectDesktop(zvbdefs::layoutSideBySide);
        ASSERT_EQ(s->CurrentDesktop(), s->UIDesktopSideBySide());
        s->SelectDesktop(zvbdefs::layoutUndefined);
        EXPECT_EQ(s->CurrentDesktop(), s->UIDesktopSideBySide());
        TZEVVirtualTree tree;
        MakeColumns(tree);
        tree.setColumnHidden(2, true);
        tree.header()->resizeSection(3, 222);
        tree.SetGridLines(true, false);
        tree.Model()->SetSortColumn(1, Qt::DescendingOrder);
        StoreTreeOptions(s->CurrentDesktop(), &tree, "ZEVB_TVID_MAINPROFILES");
        s->UIDesktopSideBySide()->GetWndMain()->Width = 640;
    } // saved on destruction
    auto s = Program();
    EXPECT_EQ(s->UIDesktopSideBySide()->GetWndMain()->Width, 640);
    TZEVVirtualTree tree;
    MakeColumns(tree);
    ApplyTreeOptions(s->UIDesktopSideBySide(), &tree, "zevb_tvid_mainprofiles");
    EXPECT_TRUE(tree.isColumnHidden(2));
    EXPECT_FALSE(tree.isColumnHidden(1));
    EXPECT_EQ(tree.header()->sectionSize(3), 222);
    EXPECT_TRUE(tree.GridLinesH());
    EXPECT_FALSE(tree.GridLinesV());
    EXPECT_EQ(tree.Model()->SortColumn(), 1);
    EXPECT_EQ(tree.Model()->SortDirection(), Qt::DescendingOrder);
    // One entry per identifier, found without case.
    EXPECT_EQ(s->UIDesktopSideBySide()->GetTreeViewOptionsList()->Count(), 1);
    EXPECT_EQ(s->UIDesktopFull()->GetTreeViewOptionsList()->Count(), 0);
}

TEST_F(DesktopTest, OldGeneralXmlGainsTheFiveDesktops)
{
    {
        auto s = Program();
        s->optShowSplash = false;
        s->LastBackupSet = QStringLiteral("C:\\profiles\\Docs.xml");
        // general.xml as an older version wrote it: no desktops.
        s->Save();
        QFile f(GeneralPosix(*s));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray text = f.readAll();
        f.close();
        for (const char* tag : {"UIDesktopFull", "UIDesktopSideBySide", "UIDesktopColumn", "UIDesktopTabbed",
                                "UIDesktopMini"}) {
            const int from = text.indexOf(QByteArray("<") + tag + ">");
            const int to = text.indexOf(QByteArray("</") + tag + ">");
            ASSERT_GE(from, 0) << tag;
            text.remove(from, to + int(qstrlen(tag)) + 3 - from);
        }
        ASSERT_FALSE(text.contains("UIDesktop"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    {
        auto s = Program();
        EXPECT_FALSE(s->optShowSplash);
        EXPECT_TRUE(s->UIDesktopMini()->FirstUse);
    }
    QFile f(GeneralPosix(*Program()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char* tag : {"UIDesktopFull", "UIDesktopSideBySide", "UIDesktopColumn", "UIDesktopTabbed",
                            "UIDesktopMini"})
        EXPECT_TRUE(text.contains(QByteArray("<") + tag + ">")) << tag;
    EXPECT_TRUE(text.contains("Docs.xml"));
}

TEST(DesktopWidgets, HeaderMenuKeepsTheFirstColumn)
{
    TZEVBUIDesktop desktop;
    TZEVVirtualTree tree;
    MakeColumns(tree);
    QStringList warnings;
    SetTreeWarningHook([&](const QString& text) { warnings << text; });
    ApplyTreeOptions(&desktop, &tree, "T");
    auto* menu = tree.header()->findChild<QMenu*>("pmTreeHeader");
    ASSERT_TRUE(menu);
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 6); // four columns, a separator, "Customize..."
    EXPECT_EQ(entries.at(5)->text(), QStringLiteral("Customize..."));
    EXPECT_FALSE(entries.at(0)->isEnabled());
    ColumnMenuClick(entries.at(0));
    EXPECT_TRUE(entries.at(0)->isChecked());
    EXPECT_FALSE(tree.isColumnHidden(0));
    EXPECT_EQ(warnings, QStringList({"Cannot hide the first column."}));
    entries.at(2)->trigger(); // as the menu does it
    EXPECT_TRUE(tree.isColumnHidden(2));
    EXPECT_FALSE(entries.at(2)->isChecked());
    ColumnMenuClick(entries.at(2));
    EXPECT_FALSE(tree.isColumnHidden(2));

    // "Customize..." shows the hook's dialog on this tree's options and applies them when accepted.
    int shown = 0;
    SetCustomizeTreeHook([&](TZEVBTVOptions* options, QWidget* t) {
        ++shown;
        EXPECT_EQ(t, &tree);
        options->GridLinesV = true;
        return 1;
    });
    entries.at(5)->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(tree.GridLinesV());
    SetCustomizeTreeHook({});
    SetTreeWarningHook({});
}

TEST(DesktopWidgets, FormPlacement)
{
    // No stored size: centred on the screen.
    TZEVWndOptions none;
    QWidget form;
    form.resize(300, 200);
    RestoreFormPlacement(&form, &none);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form.geometry().center().x() / 4, area.center().x() / 4);
    EXPECT_EQ(form.size(), QSize(300, 200));

    TZEVWndOptions stored;
    stored.Left = 40;
    stored.Top = 30;
    stored.Width = 500;
    stored.Height = 350;
    RestoreFormPlacement(&form, &stored);
    EXPECT_EQ(form.pos(), QPoint(40, 30));
    EXPECT_EQ(form.size(), QSize(500, 350));
    TZEVWndOptions back;
    StoreFormPlacement(&form, &back);
    EXPECT_EQ(back.Width, 500);
    EXPECT_EQ(back.Left, 40);

    // A dialog with a fixed size keeps it and stores only its position.
    QDialog dialog;
    dialog.setFixedSize(250, 120);
    RestoreFormPlacement(&dialog, &stored);
    EXPECT_EQ(dialog.size(), QSize(250, 120));
    EXPECT_EQ(dialog.pos(), QPoint(40, 30));
    TZEVWndOptions dialogBack;
    StoreFormPlacement(&dialog, &dialogBack);
    EXPECT_EQ(dialogBack.Width, 0);
    EXPECT_EQ(dialogBack.Top, 30);
}

// A size stored at a larger scale or with a smaller font is smaller than the form's layout needs:
// it grows to the layout's least size (or the size the form asks for), as far as the screen
// allows; a larger stored size stays.
TEST(DesktopWidgets, AStoredSizeGrowsToTheLayoutsNeedsWithinTheScreen)
{
    struct Case {
        const char* name;
        QSize stored;
        QSize needed; // invalid: the layout's least size
        QRect area;
        QSize expected; // invalid: the layout's least size
    };
    const QRect large(0, 0, 1600, 1000);
    const Case cases[] = {
        {"smaller than the layout", QSize(300, 200), QSize(), large, QSize()},
        {"larger than the layout", QSize(1200, 900), QSize(), large, QSize(1200, 900)},
        {"the size the form asks for", QSize(300, 200), QSize(1000, 700), large, QSize(1000, 700)},
        {"only as far as the screen allows", QSize(300, 200), QSize(1000, 700), QRect(0, 0, 800, 500),
         QSize(792, 470)},
    };
    SetFrameMarginsHook([](const QWidget*) { return QMargins(4, 26, 4, 4); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScreenAreaHook([&](const QWidget*) { return c.area; });
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* text = new QPlainTextEdit(&form);
        text->setMinimumSize(600, 400);
        layout->addWidget(text);
        TZEVWndOptions stored;
        stored.Left = 10;
        stored.Top = 10;
        stored.Width = c.stored.width();
        stored.Height = c.stored.height();
        RestoreFormPlacement(&form, &stored, c.needed);
        const QSize expected = c.expected.isValid() ? c.expected : form.minimumSizeHint();
        EXPECT_EQ(form.size(), expected) << form.width() << "x" << form.height();
    }
    SetScreenAreaHook({});
    SetFrameMarginsHook({});
}

// The scale and font size a placement was kept at: a size and place from another scale or font
// are taken relative to them; values no change of scale or font gives (a damaged or hand-edited
// general.xml) are not believed, and no value carries a size or place past what a window can have.
TEST(DesktopWidgets, APlacementKeptAtAnotherScaleOrFont)
{
    QWidget probe;
    const int scale = qRound(probe.devicePixelRatioF() * 100);
    const int font = probe.fontMetrics().height();
    ASSERT_GT(font, 8);
    const QRect area(0, 0, 1366, 738);
    const QSize room(1366 - 8, 738 - 30);
    constexpr int huge = std::numeric_limits<int>::max();
    const int twice = scale * 2;
    struct Case {
        const char* name;
        QRect kept; // Left, Top, Width, Height
        int keptScale;
        int keptFont;
        QRect expected; // position and size
    };
    const QRect usual(100, 50, 800, 500);
    const int doubled = qRound(800.0 * font / (font / 2)), doubledHigh = qRound(500.0 * font / (font / 2));
    const Case cases[] = {
        // Ordinary use.
        {"kept here", usual, scale, font, usual},
        {"kept before scale and font were kept", usual, 0, 0, usual},
        {"kept at twice this scale", QRect(100, 50, 400, 300), twice, font, QRect(200, 100, 800, 600)},
        {"kept with a font half as high", usual, scale, font / 2,
         QRect(std::min(100, 1366 - 8 - std::min(doubled, room.width())),
               std::min(50, 738 - 30 - std::min(doubledHigh, room.height())), std::min(doubled, room.width()),
               std::min(doubledHigh, room.height()))},
        // What no scale or font gives: the placement as it is.
        {"scale 1 %", usual, 1, font, usual},
        {"scale negative", usual, -150, font, usual},
        {"scale of the largest number", usual, huge, font, usual},
        {"font 1 pixel high", usual, scale, 1, usual},
        {"font of the largest number", usual, scale, huge, usual},
        {"both of the largest number", usual, huge, huge, usual},
        // An adversary who knows the rule: believable ratios on sizes and places at the limit of
        // the number: the window stays within the screen.
        {"largest size at twice this scale", QRect(100, 50, huge, huge), twice, font, QRect(QPoint(0, 0), room)},
        {"largest place at twice this scale", QRect(huge, huge, 400, 300), twice, font,
         QRect(1366 - 808, 738 - 630, 800, 600)},
        {"smallest place at twice this scale", QRect(-huge, -huge, 400, 300), twice, font, QRect(0, 0, 800, 600)},
        {"a scale eight times this one", QRect(10, 10, 200, 100), scale * 8, font, QRect(QPoint(0, 0), room)},
    };
    SetFrameMarginsHook([](const QWidget*) { return QMargins(4, 26, 4, 4); });
    SetScreenAreaHook([&](const QWidget*) { return area; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* text = new QPlainTextEdit(&form);
        text->setMinimumSize(100, 60);
        layout->addWidget(text);
        TZEVWndOptions kept;
        kept.Left = c.kept.x();
        kept.Top = c.kept.y();
        kept.Width = c.kept.width();
        kept.Height = c.kept.height();
        kept.Scale = c.keptScale;
        kept.FontHeight = c.keptFont;
        RestoreFormPlacement(&form, &kept);
        EXPECT_EQ(form.geometry().size(), c.expected.size()) << form.width() << "x" << form.height();
        EXPECT_EQ(form.pos(), c.expected.topLeft()) << form.x() << "," << form.y();

        // A dialog with a fixed size takes only the place.
        QDialog dialog;
        dialog.setFixedSize(250, 120);
        kept.Width = kept.Height = 1;
        RestoreFormPlacement(&dialog, &kept);
        EXPECT_EQ(dialog.size(), QSize(250, 120));
        EXPECT_TRUE(area.contains(QRect(dialog.pos(), dialog.size() + QSize(8, 30)))) << dialog.x() << "," << dialog.y();
    }
    SetScreenAreaHook({});
    SetFrameMarginsHook({});
}

// A page put into a scroll area shows the control the keyboard is in however the focus got there
// (Tab, a mnemonic, the program after a warning); a click does not move the page under the mouse,
// and a focus outside the page leaves it where the user scrolled it.
TEST(DesktopWidgets, AScrolledPageShowsTheControlTheKeyboardIsIn)
{
    QDialog window;
    auto* outer = new QVBoxLayout(&window);
    auto* page = new QWidget(&window);
    auto* form = new QVBoxLayout(page);
    QList<QLineEdit*> edits;
    for (int i = 0; i < 30; ++i) {
        edits << new QLineEdit(page);
        edits.last()->setObjectName(QStringLiteral("edit%1").arg(i));
        form->addWidget(edits.last());
    }
    auto* label = new QLabel(QStringLiteral("&Port:"), page);
    label->setBuddy(edits[28]);
    form->insertWidget(28, label);
    outer->addWidget(page);
    auto* ok = new QPushButton(QStringLiteral("OK"), &window);
    outer->addWidget(ok);
    QScrollArea* area = MakeScrollable(page);
    ASSERT_NE(area, nullptr);
    window.resize(300, 240);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto inView = [&](QWidget* w) {
        return area->viewport()->rect().contains(QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()));
    };

    // The program puts the focus into a field scrolled away (after a warning about it).
    edits[29]->setFocus(Qt::TabFocusReason);
    bar->setValue(bar->maximum());
    ASSERT_FALSE(inView(edits[1]));
    edits[1]->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(inView(edits[1])) << bar->value();

    // A mnemonic to a field below the view.
    bar->setValue(0);
    ASSERT_FALSE(inView(edits[28]));
    QTest::keyClick(&window, Qt::Key_P, Qt::AltModifier);
    ASSERT_EQ(QApplication::focusWidget(), edits[28]);
    EXPECT_TRUE(inView(edits[28])) << bar->value();

    // Tab, as before.
    bar->setValue(0);
    edits[0]->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), edits[12]);
    EXPECT_TRUE(inView(edits[12])) << bar->value();

    // A click on a field the view shows only in part focuses it where it is.
    bar->setValue(0);
    QLineEdit* partly = nullptr;
    for (QLineEdit* e : edits)
        if (!inView(e) && area->viewport()->rect().intersects(QRect(e->mapTo(area->viewport(), QPoint(0, 0)), e->size())))
            partly = e;
    ASSERT_NE(partly, nullptr);
    const int before = bar->value();
    QTest::mouseClick(partly, Qt::LeftButton, {}, QPoint(5, 2));
    EXPECT_EQ(QApplication::focusWidget(), partly);
    EXPECT_EQ(bar->value(), before);

    // The focus on a button outside the page, or back into the window after another one was
    // active: the page stays where it is.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    ok->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(bar->value(), scrolled);
    edits[0]->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST(DesktopWidgets, ListViewColumns)
{
    TZEVBUIDesktop desktop;
    QTreeWidget list;
    list.setColumnCount(3);
    list.header()->resizeSection(1, 133);
    StoreListViewColumns(&desktop, &list, "L");
    QTreeWidget other;
    other.setColumnCount(3);
    ApplyListViewColumns(&desktop, &other, "l");
    EXPECT_EQ(other.header()->sectionSize(1), 133);
    const TZEVBTVOptions* options = desktop.GetTreeViewOptionsList()->Find("L")->GetTVOptions();
    EXPECT_EQ(options->Count(), 3);
    EXPECT_FALSE(options->GetItem(1)->Visible);
}

} // namespace zevbuidesktop_test
