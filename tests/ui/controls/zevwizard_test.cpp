/*
 * Drives a wizard manager through real buttons and a page control and checks where it goes, what
 * it signals and how its buttons look. The fixture builds one form and wires the manager to it but
 * adds no pages, so each test first picks its own mix of enabled and disabled pages with AddPages.
 * Moves are then made by direct calls or by mouse clicks, and the results are read from the
 * current page, the current sheet, the button texts and colours, and signal spies.
 */
#include "zevbutton.h"
#include "zevcontrolstest.h"
#include "zevimagelist.h"
#include "zevnavpane.h"
#include "zevpagecontrol.h"
#include "zevwizard.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace zevwizard_test {

using C = TZEVNavPanelColors;

namespace {

// A form with a side panel, a page control of four sheets, Back and Next.
class WizardTest : public ::testing::Test
{
protected:
    // The manager gets its panel, page control, images and buttons before BindButtons and
    // SetWizardMode run. Pages are left to the tests, because some of them set HidePageImages or
    // the templates before the first page is added.
    void SetUp() override
    {
        auto* outer = new QVBoxLayout(&form);
        auto* middle = new QHBoxLayout;
        side = new QWidget;
        side->setMinimumWidth(150);
        pages = new TZEVPageControl;
        middle->addWidget(side);
        middle->addWidget(pages, 1);
        outer->addLayout(middle);
        auto* bottom = new QHBoxLayout;
        back = new TZEVButton(QStringLiteral("Back"));
        next = new TZEVButton(QStringLiteral("Next"));
        bottom->addStretch(1);
        bottom->addWidget(back);
        bottom->addWidget(next);
        outer->addLayout(bottom);
        QPixmap pic(16, 16);
        pic.fill(Qt::blue);
        images.Add(pic);
        images.Add(pic);
        for (int i = 0; i < 4; ++i) {
            auto* sheet = new QWidget;
            // Sheets 0 to 3 get the images 0, 1, 0, 1, both valid in the list of two pictures. The
            // image test relies on this pattern.
            sheet->setProperty("ImageIndex", i % 2);
            pages->addTab(sheet, QStringLiteral("Page &%1").arg(i + 1));
            sheets.append(sheet);
        }
        pages->SetHideAllTabs(true);
        manager.ButtonPanel = side;
        manager.PageControl = pages;
        manager.Images = &images;
        manager.BackButton = back;
        manager.NextButton = next;
        manager.BindButtons();
        manager.SetWizardMode(true);
    }

    // The first flag belongs to the first sheet, the second to the second, and so on. There are
    // four sheets, so at most four flags may be given.
    void AddPages(std::initializer_list<bool> enabled)
    {
        int i = 0;
        for (bool e : enabled)
            manager.AddPage(sheets.at(i++), e);
    }

    // Looks into the manager's live list, so after a removal or a move the same number can give
    // another page.
    TZEVWizardPage* Page(int i) { return manager.Pages.at(i); }

    // Declared first and so destroyed last: the manager and the image list go before the form
    // deletes the widgets that its layouts made its children.
    QWidget form;
    QWidget* side;
    TZEVPageControl* pages;
    TZEVButton *back, *next;
    TZEVImageList images{16, 16};
    QList<QWidget*> sheets;
    TZEVWizardManager manager;
};

struct Looks
{
    QString backText, nextText;
    bool backVisible, nextVisible;
    QList<QColor> sideColors;
    bool operator==(const Looks&) const = default;
};

// Takes isHidden rather than isVisible, since a child of a form that was never shown is not
// visible, whatever its own state. Two colours are stored for each page, in list order.
Looks LooksOf(const TZEVWizardManager& m)
{
    Looks l{m.BackButton->text(), m.NextButton->text(), !m.BackButton->isHidden(), !m.NextButton->isHidden(), {}};
    for (TZEVWizardPage* p : m.Pages)
        l.sideColors << p->Button->Colors()->Color(C::ButtonColorFrom) << p->Button->FontColor();
    return l;
}

} // namespace

// With the flags true, false, true, Next goes from page 0 straight to 2 and Back returns to 0. A
// direct GoToPage to page 1 still succeeds.
TEST_F(WizardTest, DisabledPageIsSkippedButReachableByGoToPage)
{
    AddPages({true, false, true});
    zevctltest::ShowActive(&form);
    ASSERT_TRUE(manager.GoToPage(Page(0)));
    EXPECT_EQ(pages->currentWidget(), sheets.at(0));
    EXPECT_TRUE(back->isHidden()) << "no earlier page";
    EXPECT_EQ(next->text(), QStringLiteral("&Next >"));
    EXPECT_FALSE(Page(1)->Button->isEnabled());
    // No templates are applied in this test, so these three colours are the manager's own looks
    // for a disabled, a current and an enabled page.
    EXPECT_EQ(Page(1)->Button->Colors()->Color(C::ButtonColorFrom), QColor(214, 214, 214));
    EXPECT_EQ(Page(0)->Button->Colors()->Color(C::ButtonColorFrom), QColor(198, 217, 236)) << "current look";
    EXPECT_EQ(Page(2)->Button->Colors()->Color(C::ButtonColorFrom), QColor(Qt::white)) << "enabled look";

    QTest::mouseClick(Page(1)->Button, Qt::LeftButton);
    EXPECT_EQ(manager.CurrentPage, Page(0)) << "a disabled side button does nothing";

    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(manager.CurrentPage, Page(2));
    EXPECT_EQ(pages->currentWidget(), sheets.at(2));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(manager.CurrentPage, Page(0));

    EXPECT_TRUE(manager.GoToPage(Page(1)));
    EXPECT_EQ(pages->currentWidget(), sheets.at(1));
    QTest::mouseClick(Page(2)->Button, Qt::LeftButton);
    EXPECT_EQ(manager.CurrentPage, Page(2)) << "enabled side buttons navigate";
    EXPECT_EQ(Page(1)->Button->Colors()->Color(C::ButtonColorFrom), QColor(214, 214, 214))
        << "a disabled page left behind keeps the disabled look";
}

TEST_F(WizardTest, VetoLeavesEverythingAsItWas)
{
    AddPages({true, true, true});
    manager.GoToPage(Page(1));
    const Looks before = LooksOf(manager);
    // Created after the first GoToPage, so a count of 0 speaks of the refused move alone.
    QSignalSpy changed(&manager, &TZEVWizardManager::OnPageChanged);
    // The value -2 is neither of the expected indexes 1 and 2, so a handler that never ran would
    // fail the checks.
    int askedOld = -2, askedNew = -2;
    // The handler is called directly during GoToPage, so its write to the allow reference is there
    // when the signal returns. It stays connected as long as the manager lives but captures locals
    // of this test, so no page change may follow the test body.
    QObject::connect(&manager, &TZEVWizardManager::OnPageChanging, [&](QObject*, int o, int n, bool& allow) {
        askedOld = o;
        askedNew = n;
        allow = false;
    });
    EXPECT_FALSE(manager.GoToPage(Page(2)));
    EXPECT_EQ(askedOld, 1);
    EXPECT_EQ(askedNew, 2);
    EXPECT_EQ(manager.CurrentPage, Page(1));
    EXPECT_EQ(pages->currentWidget(), sheets.at(1));
    EXPECT_TRUE(LooksOf(manager) == before);
    EXPECT_EQ(changed.count(), 0);
}

// Page 2 exists but is disabled, so page 1 is already the last step: Next shows the finish caption
// there, and a click signals OnFinish without moving.
TEST_F(WizardTest, LastEnabledPageFinishes)
{
    AddPages({true, true, false});
    QSignalSpy finish(&manager, &TZEVWizardManager::OnFinish);
    QSignalSpy changed(&manager, &TZEVWizardManager::OnPageChanged);
    manager.GoToPage(Page(0));
    manager.Next();
    EXPECT_EQ(manager.CurrentPage, Page(1));
    // One signal from GoToPage and one from Next. Arguments 1 and 2 of the last are the old and
    // new index, here 0 and 1.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(1).toInt(), 0);
    EXPECT_EQ(changed.last().at(2).toInt(), 1);
    EXPECT_EQ(next->text(), QStringLiteral("&Finish"));
    EXPECT_FALSE(back->isHidden());
    EXPECT_EQ(finish.count(), 0);
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(finish.count(), 1);
    EXPECT_EQ(finish.first().at(0).value<QObject*>(), next);
    EXPECT_EQ(manager.CurrentPage, Page(1));

    manager.FinishCaption = QStringLiteral("&Done");
    // FinishCaption is a plain field. Going to the page that is already current writes the new
    // caption to the button.
    manager.GoToPage(Page(1));
    EXPECT_EQ(next->text(), QStringLiteral("&Done"));
}

TEST_F(WizardTest, OutsideWizardModeNextIsOkAndAlwaysFinishes)
{
    AddPages({true, true});
    manager.SetWizardMode(false);
    EXPECT_EQ(next->text(), QStringLiteral("OK"));
    EXPECT_TRUE(back->isHidden());
    QSignalSpy finish(&manager, &TZEVWizardManager::OnFinish);
    manager.GoToPage(Page(0));
    EXPECT_EQ(next->text(), QStringLiteral("OK")) << "pages do not change the buttons";
    // Page 1 is enabled and comes next, yet the click finishes and page 0 stays current.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(finish.count(), 1);
    EXPECT_EQ(manager.CurrentPage, Page(0));
}

TEST_F(WizardTest, NextComesBackAfterAPageThatHidIt)
{
    AddPages({true, true, true});
    form.show();
    Page(0)->ShowNext = false;
    manager.GoToPage(Page(0));
    EXPECT_TRUE(next->isHidden());
    EXPECT_TRUE(back->isHidden());
    manager.GoToPage(Page(1));
    EXPECT_FALSE(next->isHidden());
    EXPECT_FALSE(back->isHidden());
    Page(2)->ShowNext = false;
    manager.GoToPage(Page(2));
    EXPECT_TRUE(next->isHidden()) << "the finish step without ShowNext";
}

// HidePageImages is set before the pages are added, so their buttons start with -1. On each move
// the page left goes back to -1 and the new one gets its sheet's image: 1 for page 1, 0 for page
// 2.
TEST_F(WizardTest, HidePageImagesShowsOnlyTheCurrentImage)
{
    manager.HidePageImages = true;
    AddPages({true, true, true});
    for (TZEVWizardPage* p : manager.Pages)
        EXPECT_EQ(p->Button->ImageIndex(), -1);
    manager.GoToPage(Page(1));
    EXPECT_EQ(Page(0)->Button->ImageIndex(), -1);
    EXPECT_EQ(Page(1)->Button->ImageIndex(), 1);
    manager.GoToPage(Page(2));
    EXPECT_EQ(Page(1)->Button->ImageIndex(), -1);
    EXPECT_EQ(Page(2)->Button->ImageIndex(), 0);
}

TEST_F(WizardTest, PageListOperations)
{
    AddPages({true, true, true, true});
    EXPECT_EQ(manager.FindPageBySheet(sheets.at(2)), Page(2));
    EXPECT_EQ(manager.FindPageByButton(Page(3)->Button), Page(3));
    EXPECT_EQ(manager.NextEnabledPage(), Page(0)) << "no current page: the search starts at the first";
    EXPECT_EQ(manager.PrevEnabledPage(), nullptr);
    manager.GoToPage(Page(1));
    manager.RemovePage(sheets.at(1));
    // Removing the current page leaves no current page; the manager does not move to a neighbour.
    EXPECT_EQ(manager.CurrentPage, nullptr);
    EXPECT_EQ(manager.Pages.size(), 3);
    manager.RemovePage(sheets.at(1));
    EXPECT_EQ(manager.Pages.size(), 3) << "a sheet without a page";
    // Moves the last of the three pages to the front behind the manager's back. ReindexPages then
    // has to bring both the Index values and the order of the side buttons in line with the list.
    manager.Pages.move(2, 0);
    manager.ReindexPages();
    for (int i = 0; i < manager.Pages.size(); ++i)
        EXPECT_EQ(Page(i)->Index, i);
    auto* layout = side->layout();
    EXPECT_EQ(layout->itemAt(0)->widget(), Page(0)->Button) << "side buttons follow the list";
    EXPECT_FALSE(manager.GoToPage(nullptr));
    manager.SetPageEnabled(nullptr, false);
    manager.ClearPages();
    EXPECT_TRUE(manager.Pages.isEmpty());
    // The buttons must be gone from the panel when ClearPages returns; deleteLater alone would
    // leave them as children until the event loop runs.
    EXPECT_EQ(side->findChildren<TZEVNavPanelButton*>().size(), 0);
}

// The templates are changed and applied before the pages are added. Colours 1,1,1 and 2,2,2 are
// unlike the other expected ones, so they can only come from the changed templates; the remaining
// two show the template values left alone.
TEST_F(WizardTest, TemplatesGiveTheLooks)
{
    TZEVWizardTemplates templates = TZEVWizardTemplates::Create(&form);
    templates.Selected->Colors()->SetColor(C::ButtonColorFrom, QColor(1, 1, 1));
    templates.Normal->Colors()->SetColor(C::ButtonHotColorFrom, QColor(2, 2, 2));
    ThemeWizard(&manager, nullptr, nullptr, nullptr, templates);
    AddPages({true, true});
    manager.GoToPage(Page(0));
    EXPECT_EQ(Page(0)->Button->Colors()->Color(C::ButtonColorFrom), QColor(1, 1, 1));
    EXPECT_EQ(Page(1)->Button->Colors()->Color(C::ButtonColorFrom), QColor(237, 243, 249));
    EXPECT_EQ(Page(1)->Button->Colors()->Color(C::ButtonSeparatorColor), QColor(198, 216, 236));
    EXPECT_EQ(Page(1)->Button->Colors()->Color(C::ButtonHotColorFrom), QColor(2, 2, 2));
}

} // namespace zevwizard_test
