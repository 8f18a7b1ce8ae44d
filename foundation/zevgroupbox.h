// The collapsible group box: its caption, its two image indexes and its collapse rules. The
// rules live here; a widget (or the headless box) supplies what collapsing and painting mean.
// Used on the GUI thread only.
#pragma once
#include <QString>
#include <QStringList>

class TZEVGroupBox {
public:
    virtual ~TZEVGroupBox() = default;

    // Stores the caption and lets the box recompute its caption area.
    void SetCaption(const QString& value);
    const QString& Caption() const { return FCaption; }

    // The images shown beside the caption while expanded and while collapsed.
    void SetImageIndexes(int expanded, int collapsed);
    int ExpandedImageIndex() const { return FExpandedImageIndex; }
    int CollapsedImageIndex() const { return FCollapsedImageIndex; }

    // Nothing when value is the current state, or when collapsing is asked and not allowed.
    // While the box is still being loaded the state is stored and applied by EndLoading.
    void SetCollapsed(bool value);
    bool Collapsed() const { return FCollapsed; }
    void SetAllowCollapse(bool value) { FAllowCollapse = value; }
    bool AllowCollapse() const { return FAllowCollapse; }
    void BeginLoading() { FLoading = true; }
    bool Loading() const { return FLoading; }
    void EndLoading();

    // The height the box had before it was collapsed (its current height while expanded).
    int ExpandedHeight() const { return FCollapsed ? FExpandedHeight : Height(); }

protected:
    virtual int Height() const = 0;
    virtual void SetHeight(int value) = 0;
    // The height of the caption strip that stays when collapsed.
    virtual int CollapsedHeight() const = 0;
    // Caption or images changed: recompute the caption area and repaint.
    virtual void CaptionChanged() = 0;

private:
    void Apply(bool collapse);

    QString FCaption;
    int FExpandedImageIndex = -1;
    int FCollapsedImageIndex = -1;
    bool FCollapsed = false;
    bool FAllowCollapse = true;
    bool FLoading = false;
    bool FApplied = false; // the stored state is the one on screen
    int FExpandedHeight = 0;
};

// A group box without a widget: a height and a record of what was painted.
class TZEVHeadlessGroupBox : public TZEVGroupBox {
public:
    explicit TZEVHeadlessGroupBox(int height = 100, int captionHeight = 20)
        : FHeight(height), FCaptionHeight(captionHeight) {}
    int CurrentHeight() const { return FHeight; }
    void Resize(int height) { FHeight = height; }
    // "caption <text> <expanded image> <collapsed image>" for every caption change.
    QStringList Paints() const { return FPaints; }

protected:
    int Height() const override { return FHeight; }
    void SetHeight(int value) override { FHeight = value; }
    int CollapsedHeight() const override { return FCaptionHeight; }
    void CaptionChanged() override;

private:
    int FHeight;
    int FCaptionHeight;
    QStringList FPaints;
};
