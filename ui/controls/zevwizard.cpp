/*
 * Keeps a list of pages, each tying a sheet to a side button, and moves between them through
 * GoToPage. Next, Back and clicks on side buttons end up there; it asks OnPageChanging, repaints
 * the button being left and the one entered, switches the sheet, refreshes Back and Next in wizard
 * mode and then reports OnPageChanged. Button looks are copied from template buttons when a page
 * is added or changes state, so the panel, images, page control and templates must be assigned
 * before AddPage. The free functions at the end create and recolour those templates.
 */
#include "zevwizard.h"

#include "zevbutton.h"
#include "zevnavpane.h"
#include "zevpagecontrol.h"
#include "zevpanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QVariant>

namespace {

using C = TZEVNavPanelColors;

// Lower bound only: AddPage uses a taller button when the font needs it.
constexpr int kSideButtonHeight = 26;

// The stretch added here stays last because page buttons are inserted by page position, ahead of
// it; this packs them at the top of the panel. A vertical layout already on the panel is used as
// it is.
QVBoxLayout* SideLayout(QWidget* panel)
{
    if (auto* layout = qobject_cast<QVBoxLayout*>(panel->layout()))
        return layout;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    layout->addStretch(1);
    return layout;
}

// A property that is set but cannot be read as a number gives 0, since toInt falls back to that;
// only an unset one gives -1.
int SheetImageIndex(QWidget* sheet)
{
    const QVariant v = sheet->property("ImageIndex");
    return v.isValid() ? v.toInt() : -1;
}

// The tab text wins while the sheet is in the page control; otherwise its window title is used.
QString SheetCaption(TZEVPageControl* pages, QWidget* sheet)
{
    if (pages) {
        const int i = pages->indexOf(sheet);
        if (i >= 0)
            return pages->tabText(i);
    }
    return sheet->windowTitle();
}

// Derives the selected pair from the plain pair reversed and never reads the selected pair, so a
// second call changes nothing. It must run after the plain colours are set: plain (198,217,236) to
// (140,178,217) gives selected (140,178,217) to (198,217,236).
void SwapSelectedColors(TZEVNavPanelButton* b)
{
    TZEVNavPanelColors* c = b->Colors();
    c->SetColor(C::ButtonSelectedColorFrom, c->Color(C::ButtonColorTo));
    c->SetColor(C::ButtonSelectedColorTo, c->Color(C::ButtonColorFrom));
}

void SameSelectedColors(TZEVNavPanelButton* b)
{
    TZEVNavPanelColors* c = b->Colors();
    c->SetColor(C::ButtonSelectedColorFrom, c->Color(C::ButtonColorFrom));
    c->SetColor(C::ButtonSelectedColorTo, c->Color(C::ButtonColorTo));
}

TZEVNavPanelButton* MakeTemplate(QWidget* owner, const char* name, const QColor& font, const QColor& from,
                                 const QColor& to)
{
    auto* b = new TZEVNavPanelButton(owner);
    b->setObjectName(QLatin1String(name));
    b->SetParentStyleManager(false);
    b->hide();
    b->SetFontColor(font);
    b->Colors()->SetColor(C::ButtonColorFrom, from);
    b->Colors()->SetColor(C::ButtonColorTo, to);
    return b;
}

} // namespace

TZEVWizardManager::TZEVWizardManager(QObject* parent)
    : QObject(parent)
{
}

// A destructor that lets an exception out ends the program, so whatever ClearPages throws stops
// here.
TZEVWizardManager::~TZEVWizardManager()
{
    try {
        ClearPages();
    } catch (...) {
    }
}

// The unique connection makes repeated calls harmless; a doubled one would move two pages on one
// click.
void TZEVWizardManager::BindButtons()
{
    if (BackButton)
        connect(BackButton, &QAbstractButton::clicked, this, &TZEVWizardManager::Back, Qt::UniqueConnection);
    if (NextButton)
        connect(NextButton, &QAbstractButton::clicked, this, &TZEVWizardManager::Next, Qt::UniqueConnection);
}

// Writes only the font colour and the plain pair. The selected pair keeps its old values until
// SwapSelectedColors or SameSelectedColors is called afterwards.
void TZEVWizardManager::ApplyLook(TZEVWizardPage* page, Look look)
{
    TZEVNavPanelButton* b = page->Button;
    if (!b)
        return;
    // Each look falls back on its own: with only TemplateNormal set, the current page still gets
    // the fixed selected colours. The template pointers turn null when their button is destroyed,
    // which leads to the same fallback.
    TZEVNavPanelButton* tmpl = look == lkNormal ? TemplateNormal.data()
        : look == lkDisabled                    ? TemplateDisabled.data()
                                                : TemplateSelected.data();
    QColor font, from, to;
    if (tmpl) {
        font = tmpl->FontColor();
        from = tmpl->Colors()->Color(C::ButtonColorFrom);
        to = tmpl->Colors()->Color(C::ButtonColorTo);
    } else if (look == lkNormal) {
        font = QColor(97, 116, 152);
        from = to = QColor(Qt::white);
    } else if (look == lkDisabled) {
        font = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
        from = to = QColor(214, 214, 214);
    } else {
        font = QColor(97, 116, 152);
        from = QColor(198, 217, 236);
        to = QColor(140, 178, 217);
    }
    b->SetFontColor(font);
    b->Colors()->SetColor(C::ButtonColorFrom, from);
    b->Colors()->SetColor(C::ButtonColorTo, to);
}

// The sheet must not be null, as its properties are read at once. The new page does not become
// current and no signal is sent; the caller picks the first page with GoToPage.
TZEVWizardPage* TZEVWizardManager::AddPage(QWidget* sheet, bool enabled)
{
    auto* page = new TZEVWizardPage;
    page->Enabled = enabled;
    page->Sheet = sheet;
    page->ImageIndex = SheetImageIndex(sheet);
    if (ButtonPanel) {
        auto* b = new TZEVNavPanelButton(ButtonPanel);
        b->setObjectName(QStringLiteral("wizardPage%1").arg(Pages.size()));
        b->SetParentStyleManager(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->SetCaption(SheetCaption(PageControl, sheet));
        b->SetImages(Images);
        b->SetImageIndex(HidePageImages ? -1 : page->ImageIndex);
        // A font 15 pixels high gives 23, so 26 is used; one 20 high gives 28.
        b->setFixedHeight(std::max(kSideButtonHeight, b->fontMetrics().height() + 8));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Hot and separator colours are copied just once, here; ApplyLook does not touch them, so
        // later changes to the template do not reach existing buttons.
        if (TemplateNormal) {
            TZEVNavPanelColors* c = b->Colors();
            const TZEVNavPanelColors* t = TemplateNormal->Colors();
            c->SetColor(C::ButtonHotColorFrom, t->Color(C::ButtonHotColorFrom));
            c->SetColor(C::ButtonHotColorTo, t->Color(C::ButtonHotColorTo));
            c->SetColor(C::ButtonSeparatorColor, t->Color(C::ButtonSeparatorColor));
            TZEVNavPanelFonts::Font hot = b->HotTrackFont();
            hot.color = TemplateNormal->HotTrackFont().color;
            b->SetHotTrackFont(hot);
        }
        QVBoxLayout* layout = SideLayout(ButtonPanel);
        // The page is not in the list yet, so the size is its coming position: with two buttons
        // present the third goes in at 2, just ahead of the stretch.
        layout->insertWidget(int(Pages.size()), b);
        b->show();
        page->Button = b;
    }
    SetPageEnabled(page, enabled);
    if (page->Button) {
        TZEVNavPanelButton* b = page->Button;
        if (PagesClickable) {
            b->setCursor(Qt::PointingHandCursor);
            b->SetHotTrack(true);
            // The page is looked up from the button at click time, so reordering the list needs no
            // new connection.
            connect(b, &QAbstractButton::clicked, this, [this, b] { PageButtonClick(b); });
        } else {
            b->SetHotTrack(false);
            SwapSelectedColors(b);
        }
    }
    Pages.append(page);
    page->Index = int(Pages.size()) - 1;
    return page;
}

// The sheet itself is left alone, and no signal is sent even when the current page goes. Pages
// after it keep their Index until ReindexPages is called.
void TZEVWizardManager::RemovePage(QWidget* sheet)
{
    TZEVWizardPage* page = FindPageBySheet(sheet);
    if (!page)
        return;
    // Cleared before the delete so that CurrentPage never points at a freed page.
    if (CurrentPage == page)
        CurrentPage = nullptr;
    delete page->Button;
    Pages.removeOne(page);
    delete page;
}

void TZEVWizardManager::ReindexPages()
{
    QVBoxLayout* layout = ButtonPanel ? SideLayout(ButtonPanel) : nullptr;
    for (int i = 0; i < Pages.size(); ++i) {
        TZEVWizardPage* page = Pages.at(i);
        page->Index = i;
        if (page->Button)
            page->Button->setObjectName(QStringLiteral("wizardPage%1").arg(i));
        if (layout && page->Button) {
            // Taking each button out and putting it back at i sorts the column in one pass and
            // leaves the stretch last. From A, B with the list B, A: B moves to 0, then A goes
            // back in at 1.
            layout->removeWidget(page->Button);
            layout->insertWidget(i, page->Button);
        }
    }
}

// Deletes the pages and their buttons but not the sheets.
void TZEVWizardManager::ClearPages()
{
    for (TZEVWizardPage* page : std::as_const(Pages)) {
        delete page->Button;
        delete page;
    }
    Pages.clear();
    CurrentPage = nullptr;
}

void TZEVWizardManager::SetPageEnabled(TZEVWizardPage* page, bool enabled)
{
    if (!page)
        return;
    page->Enabled = enabled;
    if (!page->Button)
        return;
    page->Button->setEnabled(enabled);
    // The current page keeps its selected look even when switched off; GoToPage gives it the
    // disabled look on leaving. The button's own isEnabled is asked because it is also false while
    // a parent widget is disabled.
    if (page != CurrentPage)
        ApplyLook(page, page->Button->isEnabled() ? lkNormal : lkDisabled);
}

// Switching the mode on changes no button by itself; Back and Next are set up by the next
// GoToPage.
void TZEVWizardManager::SetWizardMode(bool value)
{
    WizardMode = value;
    if (!value) {
        if (NextButton)
            NextButton->setText(QStringLiteral("OK"));
        if (BackButton)
            BackButton->hide();
    }
}

// Does not check Enabled: Next and Back pick enabled pages themselves, other callers must decide.
// Returns true only when the page was entered.
bool TZEVWizardManager::GoToPage(TZEVWizardPage* page)
{
    const int oldIndex = CurrentPage ? CurrentPage->Index : -1;
    const int newIndex = page ? page->Index : -1;
    bool allow = true;
    // The veto comes back through the reference, so handlers must run directly, before emit
    // returns. With no handler the change is allowed.
    emit OnPageChanging(this, oldIndex, newIndex, allow);
    if (!allow)
        return false;

    // Leaving is painted before entering, so going to the page that is already current still ends
    // with the selected look and its image.
    if (TZEVWizardPage* old = CurrentPage; old && old->Button) {
        TZEVNavPanelButton* b = old->Button;
        ApplyLook(old, old->Enabled ? lkNormal : lkDisabled);
        if (PagesClickable)
            SameSelectedColors(b);
        else
            SwapSelectedColors(b);
        b->setCursor(PagesClickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        b->SetHotTrack(PagesClickable);
        if (HidePageImages)
            b->SetImageIndex(-1);
    }
    if (!page)
        return false;

    if (TZEVNavPanelButton* b = page->Button) {
        ApplyLook(page, lkSelected);
        // Must follow ApplyLook, whose fresh plain colours it reverses.
        SwapSelectedColors(b);
        b->SetHotTrack(false);
        b->setCursor(Qt::ArrowCursor);
        b->SetImageIndex(page->ImageIndex);
    }
    // Set before the navigation update, which searches for neighbours from CurrentPage.
    CurrentPage = page;
    if (PageControl && page->Sheet)
        PageControl->setCurrentWidget(page->Sheet);
    if (WizardMode)
        UpdateNavigationButtons();
    // Sent last, so a handler sees the new page in place and can still adjust Back or Next.
    emit OnPageChanged(this, oldIndex, newIndex);
    return true;
}

void TZEVWizardManager::UpdateNavigationButtons()
{
    const bool hasNext = NextEnabledPage() != nullptr;
    const bool hasPrev = PrevEnabledPage() != nullptr;
    const bool showNext = CurrentPage && CurrentPage->ShowNext;
    if (BackButton) {
        BackButton->setText(QStringLiteral("< &Back"));
        // Hidden only on a first enabled page with others after it. On the last page it shows, and
        // also on a lone page, where Back finds no target and does nothing.
        const bool back = !hasNext || hasPrev;
        BackButton->setVisible(back);
        BackButton->setEnabled(back);
    }
    if (NextButton) {
        NextButton->setText(hasNext ? QStringLiteral("&Next >") : FinishCaption);
        // Shown whenever the page allows it, also after an earlier page hid it.
        NextButton->setVisible(showNext);
        NextButton->setEnabled(true);
    }
}

// Once a following page is found the click is used up, even if the move is vetoed, so a veto never
// turns into OnFinish.
void TZEVWizardManager::Next()
{
    if (WizardMode) {
        if (TZEVWizardPage* next = NextEnabledPage()) {
            GoToPage(next);
            return;
        }
    }
    emit OnFinish(NextButton.data());
}

void TZEVWizardManager::Back()
{
    if (TZEVWizardPage* prev = PrevEnabledPage())
        GoToPage(prev);
}

void TZEVWizardManager::PageButtonClick(QObject* sender)
{
    GoToPage(FindPageByButton(sender));
}

TZEVWizardPage* TZEVWizardManager::FindPageBySheet(QWidget* sheet) const
{
    for (TZEVWizardPage* page : Pages)
        if (page->Sheet == sheet)
            return page;
    return nullptr;
}

TZEVWizardPage* TZEVWizardManager::FindPageByButton(QObject* control) const
{
    for (TZEVWizardPage* page : Pages)
        if (page->Button == control)
            return page;
    return nullptr;
}

// Searches by list position, not by Index, so a reordered list works before ReindexPages. With
// pages on, off, on and the first current, it starts at 1, skips it and returns the page at 2.
// Without a current page it starts at 0.
TZEVWizardPage* TZEVWizardManager::NextEnabledPage() const
{
    const qsizetype from = CurrentPage ? Pages.indexOf(CurrentPage) + 1 : 0;
    for (qsizetype i = from; i < Pages.size(); ++i)
        if (Pages.at(i)->Enabled)
            return Pages.at(i);
    return nullptr;
}

// Mirror of NextEnabledPage, but without a current page there is nothing before it and the result
// is null.
TZEVWizardPage* TZEVWizardManager::PrevEnabledPage() const
{
    if (!CurrentPage)
        return nullptr;
    for (qsizetype i = Pages.indexOf(CurrentPage) - 1; i >= 0; --i)
        if (Pages.at(i)->Enabled)
            return Pages.at(i);
    return nullptr;
}

// The colours match the fixed ones in ApplyLook. The disabled font colour is read from the palette
// once, here, whereas the fallback reads it at each call.
TZEVWizardTemplates TZEVWizardTemplates::Create(QWidget* owner)
{
    TZEVWizardTemplates t;
    t.Normal = MakeTemplate(owner, "wizardTemplateNormal", QColor(97, 116, 152), Qt::white, Qt::white);
    t.Selected = MakeTemplate(owner, "wizardTemplateSelected", QColor(97, 116, 152), QColor(198, 217, 236),
                              QColor(140, 178, 217));
    t.Disabled = MakeTemplate(owner, "wizardTemplateDisabled",
                              QApplication::palette().color(QPalette::Disabled, QPalette::WindowText),
                              QColor(214, 214, 214), QColor(214, 214, 214));
    return t;
}

// Call it before adding pages: existing buttons take the new plain colours only when their look is
// next applied, and never the separator colour. The manager and each panel may be null and are
// then skipped.
void ThemeWizard(TZEVWizardManager* manager, TZEVPanel* titlePanel, TZEVPanel* pagePanel, TZEVPanel* buttonPanel,
                 const TZEVWizardTemplates& templates)
{
    // Recolours the template button itself, so every wizard sharing it is affected.
    if (templates.Normal) {
        TZEVNavPanelColors* c = templates.Normal->Colors();
        c->SetColor(C::ButtonColorFrom, QColor(237, 243, 249));
        c->SetColor(C::ButtonColorTo, QColor(218, 230, 243));
        c->SetColor(C::ButtonSeparatorColor, QColor(198, 216, 236));
    }
    if (manager) {
        manager->TemplateNormal = templates.Normal;
        manager->TemplateSelected = templates.Selected;
        manager->TemplateDisabled = templates.Disabled;
    }
    if (titlePanel) {
        titlePanel->SetColorFace(QColor(26, 51, 77));
        titlePanel->SetColorGrad(QColor(58, 114, 173));
        titlePanel->SetWizardColorFrom(QColor(237, 243, 249));
        titlePanel->SetWizardColorTo(QColor(218, 230, 243));
    }
    if (pagePanel) {
        pagePanel->SetColorFace(QColor(240, 240, 240));
        pagePanel->SetColorGrad(Qt::white);
    }
    if (buttonPanel) {
        buttonPanel->SetColorFace(QColor(26, 51, 77));
        buttonPanel->SetColorGrad(QColor(26, 51, 77));
    }
}
