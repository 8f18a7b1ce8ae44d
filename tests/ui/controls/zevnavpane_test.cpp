/*
 * Tests the navigation headers and buttons together with the style manager that supplies their
 * colours and fonts. A theme fills the manager's colours, and a change to one of them turns the
 * theme into the custom one and reaches the linked controls. A control gets its manager either
 * directly or from the header it sits on, and links have to end cleanly whichever side is deleted
 * first. The remaining tests cover header pictures, button groups, accelerators, buttons driven by
 * an action, and copying styles between managers and buttons.
 */
#include "zevcontrolstest.h"
#include "zevimagelist.h"
#include "zevnavpane.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace zevnavpane_test {

using C = TZEVNavPanelColors;
using M = TZEVNavPaneStyleManager;

TEST(ZEVNavPane, ThemesLoadColoursAndCustomChangesNone)
{
    M manager;
    EXPECT_EQ(manager.Theme(), M::nptStandard);
    EXPECT_EQ(manager.Colors()->Color(C::ButtonColorTo), QColor(189, 190, 189));
    manager.SetTheme(M::nptXPOlive);
    EXPECT_EQ(manager.Colors()->Color(C::HeaderColorTo), QColor(101, 118, 66));
    manager.SetTheme(M::nptXPBlue);
    EXPECT_EQ(manager.Colors()->Color(C::ButtonSelectedColorTo), QColor(221, 159, 56));

    // Colors() gives the manager's live set, so a copy is needed to compare with after the theme
    // change. Switching to custom must leave the XP blue colours as they were.
    C before;
    before.Assign(*manager.Colors());
    manager.SetTheme(M::nptCustom);
    EXPECT_TRUE(before == *manager.Colors());
}

TEST(ZEVNavPane, OneColourChangeMakesCustomAndReachesEveryLink)
{
    M manager;
    manager.SetTheme(M::nptXPBlue);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* header = new TZEVNavPanelHeader;
    auto* b1 = new TZEVNavPanelButton;
    auto* b2 = new TZEVNavPanelButton;
    // The casts give the list one common element type; a braced list of different pointer types
    // cannot be deduced.
    for (QWidget* w : {static_cast<QWidget*>(header), static_cast<QWidget*>(b1), static_cast<QWidget*>(b2)})
        layout->addWidget(w);
    header->SetStyleManager(&manager);
    b1->SetStyleManager(&manager);
    b2->SetStyleManager(&manager);
    // The manager was set on the button itself, so it does not count as taken from a parent.
    EXPECT_FALSE(b1->ParentStyleManager());
    // Created after SetTheme, so that it counts just the switch to custom caused by the colour
    // change below.
    QSignalSpy themeChanges(&manager, &M::OnThemeChange);

    manager.Colors()->SetColor(C::ButtonColorFrom, QColor(1, 2, 3));
    EXPECT_EQ(manager.Theme(), M::nptCustom);
    EXPECT_EQ(themeChanges.count(), 1);
    EXPECT_EQ(b1->Colors()->Color(C::ButtonColorFrom), QColor(1, 2, 3));
    EXPECT_EQ(b2->Colors()->Color(C::ButtonColorFrom), QColor(1, 2, 3));

    manager.Colors()->SetColor(C::HeaderColorFrom, QColor(4, 5, 6));
    // The header shows the manager's HeaderColorFrom under its own name ColorFrom.
    EXPECT_EQ(header->ColorFrom(), QColor(4, 5, 6));

    // A copy: changing its colour has no effect until SetNavPanelFont hands it back, which is also
    // what tells the buttons.
    TZEVNavPanelFonts::Font f = manager.Fonts()->NavPanelFont;
    f.color = QColor(7, 8, 9);
    manager.Fonts()->SetNavPanelFont(f);
    EXPECT_EQ(b2->FontColor(), QColor(7, 8, 9));

    // A deleted button leaves the manager; a deleted manager leaves its controls.
    delete b2;
    // This change goes out to the linked controls, so the deleted b2 must have left the manager by
    // now; b1 still has to receive it.
    manager.Colors()->SetColor(C::ButtonColorTo, QColor(9, 9, 9));
    EXPECT_EQ(b1->Colors()->Color(C::ButtonColorTo), QColor(9, 9, 9));
    {
        M other;
        b1->SetStyleManager(&other);
    }
    // b1 had moved from the first manager to other. When other is destroyed at the end of the
    // block the link becomes null and does not fall back to the first one.
    EXPECT_EQ(b1->StyleManager(), nullptr);
}

TEST(ZEVNavPane, ParentStyleManagerComesFromTheHeader)
{
    M manager;
    manager.SetTheme(M::nptXPSilver);
    QWidget window;
    auto* header = new TZEVNavPanelHeader(&window);

    // Made on the header before the header has a manager: takes it when the header's is set.
    auto* early = new TZEVNavPanelButton(header);
    // True from the start, before there is a manager to take: the flag says where the style comes
    // from, not that one is present.
    EXPECT_TRUE(early->ParentStyleManager());
    header->SetStyleManager(&manager);
    EXPECT_EQ(early->StyleManager(), &manager);
    EXPECT_TRUE(early->ParentStyleManager());
    EXPECT_EQ(early->Colors()->Color(C::ButtonColorFrom), QColor(225, 226, 244));

    // Moved onto the header later.
    auto* moved = new TZEVNavPanelButton(&window);
    EXPECT_EQ(moved->StyleManager(), nullptr);
    // Changing the parent is enough to pick up the header's manager; nothing else is called.
    moved->setParent(header);
    EXPECT_EQ(moved->StyleManager(), &manager);
    EXPECT_EQ(moved->Colors()->Color(C::ButtonColorTo), QColor(148, 148, 176));

    // One with its own manager keeps it.
    M own;
    auto* owner = new TZEVNavPanelButton(&window);
    // Set before the move, so the button arrives with a manager of its own, which the header must
    // not replace.
    owner->SetStyleManager(&own);
    owner->setParent(header);
    EXPECT_EQ(owner->StyleManager(), &own);

    // A nested header passes it on.
    auto* inner = new TZEVNavPanelHeader(&window);
    auto* deep = new TZEVNavPanelButton(inner);
    // Neither inner nor deep has a manager until this move. The inner header takes the one of the
    // outer header and hands it down to the button already on it.
    inner->setParent(header);
    EXPECT_EQ(inner->StyleManager(), &manager);
    EXPECT_EQ(deep->StyleManager(), &manager);
}

TEST(ZEVNavPane, HeaderImageBeyondTheCountDrawsNothing)
{
    TZEVImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    TZEVNavPanelHeader header;
    header.resize(200, 30);
    header.SetImages(&images);
    // The picture without an image, used as the reference for the two comparisons that follow.
    header.SetImageIndex(-1);
    const QImage none = header.grab().toImage();
    // With one image in the list the valid index is 0, so 1 is the first one past the end and must
    // look the same as -1.
    header.SetImageIndex(1);
    EXPECT_EQ(header.grab().toImage(), none);
    header.SetImageIndex(0);
    EXPECT_NE(header.grab().toImage(), none);
}

TEST(ZEVNavPane, ButtonsOfAGroupAndAccelerators)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* a = new TZEVNavPanelButton;
    auto* b = new TZEVNavPanelButton;
    a->SetCaption(QStringLiteral("&Alpha"));
    b->SetCaption(QStringLiteral("&Beta"));
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    layout->addWidget(a);
    layout->addWidget(b);
    zevctltest::ShowActive(&window);

    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_TRUE(a->Down());
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
    // Clicking the button that is already down keeps it down, as a group otherwise would have none
    // selected. AllowAllUp lifts this.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(b->Down()) << "without AllowAllUp one stays down";
    b->SetAllowAllUp(true);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(b->Down());

    // Created after the mouse clicks, so it counts only what the shortcut causes. Alt+A comes from
    // the "&" in "&Alpha".
    QSignalSpy clicked(a, &QAbstractButton::clicked);
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.count() == 1; }, 30000)); // the shortcut animates the click
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(a->Down());
}

TEST(ZEVNavPane, ButtonFollowsItsActionAndManagersAssign)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* b = new TZEVNavPanelButton;
    layout->addWidget(b);
    QAction action(QStringLiteral("&Restore"));
    action.setToolTip(QStringLiteral("Restore files"));
    // QAction has no image index of its own, so the button reads it from this dynamic property.
    action.setProperty("ImageIndex", 3);
    QSignalSpy triggered(&action, &QAction::triggered);
    b->SetAction(&action);
    window.show();
    EXPECT_EQ(b->Caption(), QStringLiteral("&Restore"));
    EXPECT_EQ(b->toolTip(), QStringLiteral("Restore files"));
    EXPECT_EQ(b->ImageIndex(), 3);
    QTest::mouseClick(b, Qt::LeftButton);
    // One click on the button triggers the action once, which rules out the action being both
    // forwarded and triggered separately.
    EXPECT_EQ(triggered.count(), 1);
    action.setEnabled(false);
    EXPECT_FALSE(b->isEnabled());
    action.setVisible(false);
    EXPECT_TRUE(b->isHidden());

    M from, to;
    from.Colors()->SetColor(C::FrameColor, QColor(3, 3, 3));
    // Takes over the theme along with the colours: the change to FrameColor had made the source
    // custom, so the target is custom too.
    to.Assign(from);
    EXPECT_EQ(to.Theme(), M::nptCustom);
    EXPECT_EQ(to.Colors()->Color(C::FrameColor), QColor(3, 3, 3));
    from.SetTheme(M::nptXPOlive);
    // The same copy started from the source; here a named theme is carried over and not turned
    // into custom.
    from.AssignTo(to);
    EXPECT_EQ(to.Theme(), M::nptXPOlive);
    // A button can be the target as well and then has the olive colours without being linked to
    // the manager by SetStyleManager.
    from.AssignTo(*b);
    EXPECT_EQ(b->Colors()->Color(C::ButtonColorFrom), QColor(227, 243, 214));
    b->Colors()->SetColor(C::ButtonColorTo, QColor(5, 5, 5));
    // Copying back from a button brings its changed colour along, and the manager, which was
    // olive, becomes custom.
    to.Assign(*b);
    EXPECT_EQ(to.Colors()->Color(C::ButtonColorTo), QColor(5, 5, 5));
    EXPECT_EQ(to.Theme(), M::nptCustom);
}

} // namespace zevnavpane_test
