// The collapsible group box widget driven by clicks on its caption band: the option bits, the
// accordion rules of a group, the focused child, heights while loading, drag-scrolling and the
// panel cap of a client-aligned box in a splitter.
#include "zevcontrolstest.h"
#include "zevgroupboxwidget.h"

#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace zevgroupboxwidget_test {

namespace {

// A window with free-standing boxes (no layout) 200 x 150 each, one below the other.
struct TBoxes {
    // Owns the whole tree: the boxes are children of this widget and the edits are children of the
    // boxes, so the raw pointers in Boxes stay valid as long as the struct lives.
    std::unique_ptr<QWidget> Window = std::make_unique<QWidget>();
    QList<TZEVGroupBoxWidget*> Boxes;

    TBoxes(int count, int options, int groupIndex)
    {
        // Leaves room for the last box: with three boxes the window is 490 high and box 2 covers y
        // 325 to 475.
        Window->resize(220, count * 160 + 10);
        for (int i = 0; i < count; ++i) {
            auto* box = new TZEVGroupBoxWidget(Window.get());
            box->SetCaption(QStringLiteral("Box %1").arg(i));
            box->SetOptions(options);
            box->setGeometry(5, 5 + i * 160, 200, 150);
            auto* edit = new QLineEdit(box);
            edit->setObjectName(QStringLiteral("edit%1").arg(i));
            // Placed 10 below the height that stays when the box is collapsed, so the edit lies in
            // the part that collapsing takes away.
            edit->move(10, box->CollapsedHeight() + 10);
            Boxes.append(box);
        }
        // Runs after all boxes exist and have their options, because giving a box a non-zero index
        // already changes its neighbours. With index 7 and three boxes the constructor ends at
        // {true, true, false}; callers that need other states must set them afterwards.
        for (TZEVGroupBoxWidget* box : Boxes)
            box->SetGroupIndex(groupIndex);
        zevctltest::ShowActive(Window.get());
    }
    void ClickCaption(int index)
    {
        // The rectangle is read at the time of the click and is in the box's own coordinates, so
        // the same call works for an expanded and a collapsed box.
        QTest::mouseClick(Boxes[index], Qt::LeftButton, {}, Boxes[index]->CaptionRect().center());
    }
    QList<bool> States() const
    {
        QList<bool> states;
        for (TZEVGroupBoxWidget* box : Boxes)
            states.append(box->Collapsed());
        return states;
    }
};

struct TClickCase {
    const char* Name;
    int Options;             // of every box
    int NoCollapseBox;       // a box whose fgoCanCollapse is cleared (-1 none)
    QList<bool> Start;       // collapsed states before the clicks
    QList<int> Clicks;       // boxes whose caption is clicked, in order
    QList<bool> Expected;    // collapsed states after
};

} // namespace

// Runs each row on a fresh set of boxes: build them, force the start states, click the captions in
// order and compare all states, so a wrong change to a neighbour fails as well as a wrong change
// to the clicked box.
TEST(GroupBoxWidget, CaptionClicksFollowTheOptionsAndGroupRules)
{
    const int base = TZEVGroupBoxWidget::DefaultOptions;
    // In "only expanded stays" box 1 is already collapsed, so the click on box 0 is refused; with
    // both expanded the same click gives {true, false}. In the "collapse other" rows the click
    // expands box 0, which collapses boxes 1 and 2 unless a box has lost fgoCanCollapse.
    const TClickCase cases[] = {
        {"toggles", base, -1, {false}, {0}, {true}},
        {"toggles back", base, -1, {false}, {0, 0}, {false}},
        {"cannot collapse", base & ~fgoCanCollapse, -1, {false}, {0}, {false}},
        {"ignores the mouse", base | fgoIgnoreMouse, -1, {false}, {0}, {false}},
        {"only expanded stays", base | fgoOneAlwaysExpanded, -1, {false, true}, {0}, {false, true}},
        {"another expanded lets it go", base | fgoOneAlwaysExpanded, -1, {false, false}, {0}, {true, false}},
        {"collapse other", base | fgoCollapseOther, -1, {true, false, false}, {0}, {false, true, true}},
        {"collapse other spares a fixed box", base | fgoCollapseOther, 2, {true, false, false}, {0},
         {false, true, false}},
    };
    for (const TClickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rows with several boxes share group 7; a single box gets index 0.
        TBoxes boxes(int(c.Start.size()), c.Options, c.Start.size() > 1 ? 7 : 0);
        // Needed because grouping has already collapsed all but the last box. The start {true,
        // false, false} also requires that SetCollapsed leaves the neighbours alone: if expanding
        // box 2 here collapsed box 1, the check below would fail.
        for (int i = 0; i < c.Start.size(); ++i)
            boxes.Boxes[i]->SetCollapsed(c.Start[i]);
        // Done after the start states are set, since a box without fgoCanCollapse refuses
        // SetCollapsed(true).
        if (c.NoCollapseBox >= 0)
            boxes.Boxes[c.NoCollapseBox]->SetOptions(c.Options & ~fgoCanCollapse);
        // Stops the test on a wrong start, so that the result of a click is not judged from a
        // state the row does not describe.
        ASSERT_EQ(boxes.States(), c.Start);
        for (int click : c.Clicks)
            boxes.ClickCaption(click);
        EXPECT_EQ(boxes.States(), c.Expected);
    }
}

TEST(GroupBoxWidget, WithoutCanCollapseRefusesCollapsingButExpands)
{
    TBoxes boxes(1, TZEVGroupBoxWidget::DefaultOptions, 0);
    TZEVGroupBoxWidget* box = boxes.Boxes[0];
    // The box has to be collapsed while the option is still set; once it is cleared this call
    // would be refused and there would be nothing to expand.
    box->SetCollapsed(true);
    box->SetOptions(box->Options() & ~fgoCanCollapse);
    box->SetCollapsed(false);
    EXPECT_FALSE(box->Collapsed());
    EXPECT_EQ(box->height(), 150);
    // Now the refusal itself: both the state and the height of 150 from TBoxes must stay as they
    // were.
    box->SetCollapsed(true);
    EXPECT_FALSE(box->Collapsed());
    EXPECT_EQ(box->height(), 150);
}

TEST(GroupBoxWidget, CollapsingHidesChildrenAndExpandingShowsAllAndRefocuses)
{
    TBoxes boxes(1, TZEVGroupBoxWidget::DefaultOptions, 0);
    TZEVGroupBoxWidget* box = boxes.Boxes[0];
    auto* edit = box->findChild<QLineEdit*>("edit0");
    // This child is hidden explicitly before the collapse. Expanding does not remember that and
    // shows it with the others, which the isVisible check near the end pins down.
    auto* hiddenBefore = new QLineEdit(box);
    hiddenBefore->hide();
    edit->setFocus();
    QApplication::processEvents();
    // The refocusing at the end means something only if the edit really had the focus before the
    // collapse.
    ASSERT_TRUE(edit->hasFocus());
    QSignalSpy collapsed(box, &TZEVGroupBoxWidget::OnCollapsed);
    QSignalSpy expanded(box, &TZEVGroupBoxWidget::OnExpanded);

    boxes.ClickCaption(0);
    EXPECT_TRUE(box->Collapsed());
    EXPECT_EQ(box->height(), box->CollapsedHeight());
    // The full height is kept while the box is collapsed; expanding has to return to it.
    EXPECT_EQ(box->ExpandedHeight(), 150);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(collapsed.count(), 1);
    zevctltest::SaveScreen(boxes.Window.get(), "groupbox_collapsed");
    // Moves the focus away from the edit, so that finding it there after the second click proves
    // that expanding put it back.
    boxes.Window->setFocus();

    boxes.ClickCaption(0);
    EXPECT_FALSE(box->Collapsed());
    EXPECT_EQ(box->height(), 150);
    EXPECT_EQ(expanded.count(), 1);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_TRUE(hiddenBefore->isVisible());
    EXPECT_TRUE(edit->hasFocus());
    zevctltest::SaveScreen(boxes.Window.get(), "groupbox_expanded");
}

TEST(GroupBoxWidget, CollapsedWhileLoadingAppliesAtTheEnd)
{
    TBoxes boxes(1, TZEVGroupBoxWidget::DefaultOptions, 0);
    TZEVGroupBoxWidget* box = boxes.Boxes[0];
    // While loading, SetCollapsed changes the state at once but leaves the height at 150;
    // EndLoading then applies the collapsed height.
    box->BeginLoading();
    box->SetCollapsed(true);
    boxes.ClickCaption(0); // ignored while loading
    // Had the click counted, it would have toggled the box back to expanded and this would be
    // false.
    EXPECT_TRUE(box->Collapsed());
    EXPECT_EQ(box->height(), 150);
    box->EndLoading();
    EXPECT_EQ(box->height(), box->CollapsedHeight());
    EXPECT_EQ(box->ExpandedHeight(), 150);
    // Expanding to 150 shows that the height remembered on EndLoading was the full one and not the
    // collapsed one.
    box->SetCollapsed(false);
    EXPECT_EQ(box->height(), 150);
}

TEST(GroupBoxWidget, DragScrollsItsScrollAreaUnlessTheMouseIsIgnored)
{
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignore mouse" : "drag");
        QScrollArea area;
        area.resize(240, 200);
        auto* contents = new QWidget;
        // Much taller than the 200 high area, so the scroll bar has range to spare for the 40
        // pixels of the drag.
        contents->resize(220, 900);
        auto* box = new TZEVGroupBoxWidget(contents);
        box->SetCaption(QStringLiteral("Scroll"));
        box->setGeometry(0, 0, 220, 900);
        box->SetOptions(TZEVGroupBoxWidget::DefaultOptions | (ignore ? fgoIgnoreMouse : 0));
        // The scroll area takes ownership of the contents, and with them of the box.
        area.setWidget(contents);
        zevctltest::ShowActive(&area);
        const QPoint body(50, 150);
        QTest::mousePress(box, Qt::LeftButton, {}, body);
        // Built by hand so that the move carries the held left button and exact positions. The
        // pointer goes from y 150 up to 110, so the contents follow by 40 and the scroll bar must
        // read 40, or 0 when the mouse is ignored.
        QMouseEvent move(QEvent::MouseMove, QPointF(50, 110), box->mapToGlobal(QPointF(50, 110)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(box, &move);
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(50, 110));
        EXPECT_EQ(area.verticalScrollBar()->value(), ignore ? 0 : 40);
        EXPECT_FALSE(box->Collapsed());
        EXPECT_FALSE(box->Dragging());
    }
}

TEST(GroupBoxWidget, ClientAlignedBoxCapsItsPanelAndLocksTheSplitter)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* splitter = new QSplitter(Qt::Vertical);
    layout->addWidget(splitter);
    auto* top = new QFrame;
    auto* panel = new QFrame;
    panel->setLayout(new QVBoxLayout);
    // Without margins the panel is exactly as high as the box, which lets the test compare the
    // panel's height with CollapsedHeight.
    panel->layout()->setContentsMargins(0, 0, 0, 0);
    auto* box = new TZEVGroupBoxWidget;
    box->SetCaption(QStringLiteral("Archives"));
    box->SetClientAligned(true);
    panel->layout()->addWidget(box);
    splitter->addWidget(top);
    splitter->addWidget(panel);
    window.resize(300, 500);
    zevctltest::ShowActive(&window);
    splitter->setSizes({300, 190});
    QApplication::processEvents();
    // Measured instead of assumed: the splitter fits the requested 300 and 190 to the room it
    // really has.
    const int full = panel->height();

    box->ChangeCollapsed(true);
    // Layout and splitter changes arrive through posted events, so they must be processed before
    // heights are read.
    QApplication::processEvents();
    EXPECT_TRUE(box->Collapsed());
    EXPECT_EQ(panel->height(), box->CollapsedHeight());
    EXPECT_EQ(box->ExpandedHeight(), full);
    // Handle 1 is the one between top and panel; Qt keeps handle 0 hidden. It is locked while the
    // panel is capped and freed again on expanding.
    EXPECT_FALSE(splitter->handle(1)->isEnabled());

    box->ChangeCollapsed(false);
    QApplication::processEvents();
    EXPECT_EQ(panel->height(), full);
    EXPECT_TRUE(splitter->handle(1)->isEnabled());

    // Outside a panel a client-aligned box does not collapse.
    auto* loose = new TZEVGroupBoxWidget(splitter);
    loose->SetClientAligned(true);
    loose->ChangeCollapsed(true);
    EXPECT_FALSE(loose->Collapsed());
}

TEST(GroupBoxWidget, GroupIndexCollapsesTheOthersAndEnablingReachesTheChildren)
{
    // Each box given the index collapses the boxes that had it before.
    TBoxes boxes(3, TZEVGroupBoxWidget::DefaultOptions, 7);
    // Box 0 gets the index alone, box 1 then collapses box 0, and box 2 collapses box 1, leaving
    // the last one expanded.
    EXPECT_EQ(boxes.States(), QList<bool>({true, true, false}));
    boxes.Boxes[2]->setEnabled(false);
    auto* edit = boxes.Boxes[2]->findChild<QLineEdit*>("edit2");
    EXPECT_FALSE(edit->isEnabled());
    boxes.Boxes[2]->setEnabled(true);
    EXPECT_TRUE(edit->isEnabled());
}

} // namespace zevgroupboxwidget_test
