// The message bars of the header panel: heights, ids, icons, clicks and removal.
#include "zevcontrolstest.h"
#include "zevheadernotifications.h"
#include "zevimagelist.h"
#include "zevimagesquare.h"

#include "zevbutton.h"

#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace zevheadernotifications_test {

namespace {

// A window with an empty host frame and a bar manager on it. Members are destroyed in reverse
// order, so Bars goes first, while the Host and Images it points to still exist; keep it declared
// last.
struct THost {
    QWidget Window;
    // Created without a parent; adding it to the layout makes it a child of Window, which then
    // deletes it.
    QFrame* Host = new QFrame;
    TZEVImageList Images{16, 16};
    std::unique_ptr<TZEVHeaderNotifications> Bars;

    THost()
    {
        auto* layout = new QVBoxLayout(&Window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Host);
        // Takes up the remaining height of the window, so the host keeps the height its bars give
        // it instead of being stretched.
        layout->addStretch();
        // Hues run from 0 to 342 in steps of 18, giving 20 different pictures; the list has to
        // reach past index 17, the highest one the level icons use.
        for (int i = 0; i < 20; ++i) {
            QPixmap picture(16, 16);
            picture.fill(QColor::fromHsv(i * 18, 200, 220));
            Images.Add(picture);
        }
        Bars = std::make_unique<TZEVHeaderNotifications>(Host);
        Bars->Images = &Images;
        Bars->ImageBase = 15;
        Window.resize(520, 120);
        zevctltest::ShowActive(&Window);
    }
};

// Lets pending layout and paint work run, then forces the deletions queued with deleteLater, which
// processEvents alone may leave waiting. A null receiver means the objects of this thread in
// general.
void Settle()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(HeaderNotifications, HostHeightFollowsTheBarsAndStaysVisible)
{
    THost h;
    // Before the first message the host is hidden. Once it has been shown it stays visible, and
    // after the last bar is gone it merely has height 0.
    EXPECT_FALSE(h.Host->isVisible());
    EXPECT_EQ(h.Host->height(), 0);
    // With an empty id the manager makes one itself, beginning with "HM", and returns it for the
    // later removal.
    const QString id = h.Bars->AddMessage(QStringLiteral("Profiles are disabled."), 1, QString(), {}, false, true);
    EXPECT_TRUE(id.startsWith(QLatin1String("HM")));
    Settle();
    EXPECT_TRUE(h.Host->isVisible());
    EXPECT_EQ(h.Host->height(), 22);
    EXPECT_EQ(h.Bars->Bars().first()->Panel->height(), 22);
    EXPECT_TRUE(h.Bars->Bars().first()->TextLabel->font().bold());
    // The lower-cased id must still find the bar, as ids are compared without regard to case.
    h.Bars->RemoveMessageById(id.toLower());
    Settle();
    EXPECT_TRUE(h.Bars->Bars().isEmpty());
    EXPECT_TRUE(h.Host->isVisible());
    EXPECT_EQ(h.Host->height(), 0);
}

TEST(HeaderNotifications, SameIdTwiceShowsTwoAndRemovesTheOlderFirst)
{
    THost h;
    h.Bars->AddMessage(QStringLiteral("first"), 0, QStringLiteral("Same"), {}, false, false);
    h.Bars->AddMessage(QStringLiteral("second"), 0, QStringLiteral("same"), {}, false, false);
    EXPECT_EQ(h.Bars->Bars().size(), 2);
    EXPECT_EQ(h.Host->height(), 44);
    // Matches both bars, since "Same" and "same" differ only in case, but takes away just the one
    // added first: 44 goes down to 22.
    h.Bars->RemoveMessageById(QStringLiteral("SAME"));
    ASSERT_EQ(h.Bars->Bars().size(), 1);
    EXPECT_EQ(h.Bars->Bars().first()->TextLabel->text(), "second");
    EXPECT_EQ(h.Host->height(), 22);
    // An unknown id is ignored and leaves the remaining bar in place.
    h.Bars->RemoveMessageById(QStringLiteral("none"));
    EXPECT_EQ(h.Bars->Bars().size(), 1);
}

TEST(HeaderNotifications, LevelIconsAndTheCloseButton)
{
    THost h;
    // Paired by position with images: the icon is ImageBase plus the level, so level 2 gives 15 +
    // 2 = 17. Levels outside 0 to 2, here 5 and -1, fall back to the base picture 15.
    const int levels[] = {0, 1, 2, 5, -1};
    const int images[] = {15, 16, 17, 15, 15};
    for (int i = 0; i < 5; ++i)
        h.Bars->AddMessage(QStringLiteral("Level %1").arg(levels[i]), levels[i], QString(), {}, false, i == 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h.Bars->Bars()[i]->Icon->ImageIndex(), images[i]);
        // Just the first message asked for a close button; the other bars hold a null pointer
        // there.
        EXPECT_EQ(h.Bars->Bars()[i]->CloseButton != nullptr, i == 0);
    }
    h.Bars->Clear();
    EXPECT_TRUE(h.Bars->Bars().isEmpty());
    EXPECT_EQ(h.Host->height(), 0);
}

TEST(HeaderNotifications, ClicksRunTheActionAndRemoveOnce)
{
    THost h;
    QStringList calls;
    QString selfId;
    // The bar's action removes the bar itself by id; the click must not remove it again.
    selfId = h.Bars->AddMessage(QStringLiteral("3 new event logs. Click here to view..."), 0, QString(),
                                [&](TZEVHeaderMessageOptions* bar) {
                                    // Logged before the removal, so the entry does not depend on
                                    // the bar still being there.
                                    calls << "self " + bar->Id;
                                    h.Bars->RemoveMessageById(bar->Id);
                                },
                                true, true);
    h.Bars->AddMessage(QStringLiteral("Profiles are disabled."), 1, QStringLiteral("disabled"),
                       [&](TZEVHeaderMessageOptions*) { calls << "disabled"; }, false, true);
    h.Bars->AddMessage(QStringLiteral("Service is not running."), 2, QStringLiteral("service"),
                       [&](TZEVHeaderMessageOptions*) { calls << "service"; }, true, false);
    Settle();
    zevctltest::SaveScreen(&h.Window, "header_message_bars");

    // The click goes to the label and not to the panel, so the text has to count as part of the
    // bar. One call and two remaining bars, 44 high, show that action and removal each ran once.
    QTest::mouseClick(h.Bars->FindById(selfId)->TextLabel, Qt::LeftButton);
    Settle();
    EXPECT_EQ(calls, QStringList({"self " + selfId}));
    EXPECT_EQ(h.Bars->Bars().size(), 2);
    EXPECT_EQ(h.Host->height(), 44);

    // Without remove-on-click the bar stays; the close button removes it without its action.
    QTest::mouseClick(h.Bars->FindById("disabled")->Panel, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(h.Bars->Bars().size(), 2);
    QTest::mouseClick(h.Bars->FindById("disabled")->CloseButton, Qt::LeftButton);
    Settle();
    // "disabled" appears once, from the click on the panel; closing the bar added no second entry.
    EXPECT_EQ(calls, QStringList({"self " + selfId, "disabled"}));
    ASSERT_EQ(h.Bars->Bars().size(), 1);

    // The keyboard reaches the bar: Enter on it is a click.
    QWidget* service = h.Bars->FindById("service")->Panel;
    EXPECT_TRUE(service->focusPolicy() & Qt::TabFocus);
    // This bar was added with remove-on-click, so Enter both runs its action and removes it,
    // leaving the host empty.
    QTest::keyClick(service, Qt::Key_Return);
    Settle();
    EXPECT_EQ(calls.last(), "service");
    EXPECT_TRUE(h.Bars->Bars().isEmpty());
    EXPECT_EQ(h.Host->height(), 0);
    // The window belongs to no bar, so the lookup gives null.
    EXPECT_EQ(h.Bars->FindByControl(&h.Window), nullptr);
}

} // namespace zevheadernotifications_test
