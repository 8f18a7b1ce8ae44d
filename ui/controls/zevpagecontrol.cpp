/*
 * Applies the tab hiding and the client border to a QTabWidget, the border being a mix of document
 * mode and margins on its inner stack.
 */
#include "zevpagecontrol.h"

#include <QStackedWidget>
#include <QTabBar>

TZEVPageControl::TZEVPageControl(QWidget* parent) : QTabWidget(parent)
{
    ApplyBorder();
}

void TZEVPageControl::SetHideAllTabs(bool value)
{
    FHideAllTabs = value;
    if (!value)
        return;
    QWidget* active = currentWidget();
    tabBar()->hide();
    tabBar()->setFocusPolicy(Qt::NoFocus);
    if (active)
        setCurrentWidget(active);
}

void TZEVPageControl::SetClientBorderWidth(int value)
{
    FClientBorderWidth = value;
    ApplyBorder();
}

void TZEVPageControl::ApplyBorder()
{
    setDocumentMode(FClientBorderWidth <= 0);
    // Only the part above 4 becomes margin: a width of 10 gives 6 per side.
    const int extra = FClientBorderWidth > 4 ? FClientBorderWidth - 4 : 0;
    if (auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        stack->setContentsMargins(extra, extra, extra, extra);
}
