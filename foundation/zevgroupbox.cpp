/*
 * Applies the collapse rules to a height that the derived box supplies: the full height is
 * remembered before the box shrinks to its caption strip and put back on expanding.
 */
#include "zevgroupbox.h"

void TZEVGroupBox::SetCaption(const QString& value)
{
    FCaption = value;
    CaptionChanged();
}

void TZEVGroupBox::SetImageIndexes(int expanded, int collapsed)
{
    FExpandedImageIndex = expanded;
    FCollapsedImageIndex = collapsed;
    CaptionChanged();
}

void TZEVGroupBox::SetCollapsed(bool value)
{
    if (value == FCollapsed || (value && !FAllowCollapse))
        return;
    FCollapsed = value;
    if (!FLoading)
        Apply(value);
}

void TZEVGroupBox::EndLoading()
{
    if (!FLoading)
        return;
    FLoading = false;
    // Collapsing now saves the height of the loaded box, not one from halfway through loading.
    if (FCollapsed && !FApplied)
        Apply(true);
}

void TZEVGroupBox::Apply(bool collapse)
{
    if (collapse) {
        // Read first: after SetHeight only the strip's height is left.
        FExpandedHeight = Height();
        SetHeight(CollapsedHeight());
        FApplied = true;
    } else {
        if (FApplied)
            SetHeight(FExpandedHeight);
        FApplied = false;
    }
}

void TZEVHeadlessGroupBox::CaptionChanged()
{
    FPaints.append(QStringLiteral("caption %1 %2 %3").arg(Caption()).arg(ExpandedImageIndex()).arg(CollapsedImageIndex()));
}
