// The collapsible group box as a widget: a caption band painted with a gradient, a glyph or an
// image-list image and the caption text; a click on the band collapses the box to it and expands
// it again. Boxes of one window with the same non-zero group index form an accordion. Children go
// into the box's layout, below the band.
#pragma once
#include "foundation/zevgroupbox.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "zevimagelist.h"

enum TglGroupBoxOption {
    fgoCanCollapse = 0x001,
    fgoCollapseOther = 0x002,
    fgoFilledCaption = 0x004,
    fgoFluentlyCollapse = 0x008,
    fgoFluentlyExpand = 0x010,
    fgoResizeParent = 0x020,
    fgoHideChildrenWhenCollapsed = 0x040,
    fgoIgnoreMouse = 0x080,
    fgoDelineatedText = 0x100,
    fgoBufferedDraw = 0x200,
    fgoOneAlwaysExpanded = 0x400,
    fgoSaveChildFocus = 0x800,
};

enum TCaptionAlignment { fcaNone, fcaLeft, fcaRight, fcaCenter, fcaWidth };

class TZEVGroupBoxWidget : public QWidget, public TZEVGroupBox {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Collapsed READ Collapsed WRITE SetCollapsed)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(int Options READ Options WRITE SetOptions)
    Q_PROPERTY(int CaptionAlignment READ CaptionAlignment WRITE SetCaptionAlignment)
    Q_PROPERTY(bool ClientAligned READ ClientAligned WRITE SetClientAligned)
public:
    static constexpr int DefaultOptions = fgoCanCollapse | fgoFilledCaption | fgoFluentlyCollapse | fgoFluentlyExpand |
                                          fgoHideChildrenWhenCollapsed | fgoSaveChildFocus;

    explicit TZEVGroupBoxWidget(QWidget* parent = nullptr);

    int Options() const { return FOptions; }
    // Stores the set; fgoCanCollapse decides whether Collapsed may become true.
    void SetOptions(int value);
    int GroupIndex() const { return FGroupIndex; }
    // Unless loading, collapsed or 0: collapses the other boxes of the window with that index.
    void SetGroupIndex(int value);
    int CaptionAlignment() const { return FCaptionAlignment; }
    void SetCaptionAlignment(int value);
    // The box fills its parent; it only collapses when that parent is a panel (a plain frame),
    // whose height it then caps.
    bool ClientAligned() const { return FClientAligned; }
    void SetClientAligned(bool value);

    // The user's toggle: the group rules, then the state, then OnCollapsed or OnExpanded.
    void ChangeCollapsed(bool collapse);

    void SetCaptionFont(const QFont& font);
    QFont CaptionFont() const { return FCaptionFont; }
    void SetImages(TZEVImageList* images);
    TZEVImageList* Images() const { return FImages; }
    void SetGlyphs(const QPixmap& collapsed, const QPixmap& expanded);
    // Caption band colours: fill (collapsed / expanded), gradient (invalid: none), text.
    void SetCaptionColors(const QColor& caption, const QColor& captionActive);
    void SetCaptionGradient(const QColor& from, const QColor& to);
    void SetTextColors(const QColor& text, const QColor& textActive);
    // The caption's text colour as painted: the one set, made readable on the band behind it.
    QColor CaptionTextColor() const;
    void SetClientColors(const QColor& client, const QColor& clientActive);

    // The caption band in widget coordinates.
    QRect CaptionRect() const;
    // The band's bottom + 1: the height of a collapsed box.
    int CollapsedHeight() const override;
    // The vertical press position and whether a drag-scroll runs.
    bool Dragging() const { return FDragging; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void OnCollapsed();
    void OnExpanded();
    void AfterPaint();

protected:
    int Height() const override;
    void SetHeight(int value) override;
    void CaptionChanged() override;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<TZEVGroupBoxWidget*> GroupMembers() const;
    QWidget* Panel() const;
    int CaptionWidth() const;
    void UpdateMargins();
    void Collapse();
    void Expand(int fullHeight);

    int FOptions = DefaultOptions;
    int FGroupIndex = 0;
    int FCaptionAlignment = fcaNone;
    bool FClientAligned = false;
    QFont FCaptionFont;
    QPointer<TZEVImageList> FImages;
    QPixmap FGlyphCollapsed, FGlyphExpanded;
    QColor FCaption, FCaptionActive, FGradFrom, FGradTo, FText, FTextActive, FClient, FClientActive;
    QPointer<QWidget> FFocusedChild;
    int FPanelFullHeight = 0;
    bool FDragging = false;
    int FPressY = 0;
};

// The main program's look for every collapsible box below the form: caption font size and the
// theme's caption gradient, white caption text.
void ThemeGroupBoxes(QWidget* form);
