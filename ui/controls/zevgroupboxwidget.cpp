/*
 * Draws a titled box and shrinks it to its title band or grows it back, alone or together with the
 * splitter panel that holds it. A press on the band runs ChangeCollapsed, which applies the group
 * rules and passes the state to the inherited SetCollapsed; SetHeight reads the stored state and
 * picks Collapse or Expand. The band's size from CaptionRect feeds the margins, size hints, hit
 * test and collapsed height, so whatever alters it has to refresh the margins as well. A press
 * elsewhere starts a drag that scrolls the surrounding scroll area.
 */
#include "zevgroupboxwidget.h"

#include "zevbeventhandler.h"
#include "zevimagelist.h"
#include "zevreadablecolor.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

namespace {

// Frames of the inner "space" bevel around the caption band.
constexpr int BorderAllowance = 2;

// The splitter handle that moves the widget's lower or upper edge, nullptr when none.
QSplitterHandle* AdjacentHandle(QWidget* widget)
{
    auto* splitter = qobject_cast<QSplitter*>(widget ? widget->parentWidget() : nullptr);
    if (!splitter || splitter->count() < 2)
        return nullptr;
    const int index = splitter->indexOf(widget);
    // Handle i lies between parts i-1 and i, and Qt keeps handle 0 hidden. Part 0 therefore uses
    // handle 1, its lower edge, while part 2 uses handle 2, its upper edge.
    return splitter->handle(index > 0 ? index : 1);
}

// Gives the widget that size inside its splitter; the largest other part takes or gives the
// difference.
void SetSplitterSize(QWidget* widget, int size)
{
    auto* splitter = qobject_cast<QSplitter*>(widget->parentWidget());
    if (!splitter)
        return;
    QList<int> sizes = splitter->sizes();
    const int index = splitter->indexOf(widget);
    int donor = -1;
    for (int i = 0; i < sizes.size(); ++i)
        if (i != index && (donor < 0 || sizes[i] > sizes[donor]))
            donor = i;
    if (index < 0 || donor < 0)
        return;
    // Growth is limited to what the donor has; shrinking gives a negative delta and passes
    // through. Sizes {200, 400} with part 0 set to 23 give delta -177 and {23, 577}; {23, 100}
    // with part 0 set to 200 give only 100 and {123, 0}.
    const int delta = qMin(size - sizes[index], sizes[donor]);
    sizes[index] += delta;
    sizes[donor] -= delta;
    splitter->setSizes(sizes);
}

} // namespace

TZEVGroupBoxWidget::TZEVGroupBoxWidget(QWidget* parent) : QWidget(parent), FCaptionFont(font())
{
    FCaption = FCaptionActive = palette().color(QPalette::Dark);
    FText = FTextActive = palette().color(QPalette::HighlightedText);
    FClient = FClientActive = palette().color(QPalette::Window);
    SetAllowCollapse(true);
    UpdateMargins();
}

void TZEVGroupBoxWidget::SetOptions(int value)
{
    FOptions = value;
    SetAllowCollapse(value & fgoCanCollapse);
    // fgoDelineatedText makes the text part of the band 2 pixels higher, so the layout's top
    // margin has to follow.
    UpdateMargins();
    update();
}

void TZEVGroupBoxWidget::SetGroupIndex(int value)
{
    FGroupIndex = value;
    if (Loading() || Collapsed() || value == 0)
        return;
    for (TZEVGroupBoxWidget* other : GroupMembers())
        other->SetCollapsed(true);
}

void TZEVGroupBoxWidget::SetCaptionAlignment(int value)
{
    FCaptionAlignment = value;
    update();
}

void TZEVGroupBoxWidget::SetClientAligned(bool value)
{
    FClientAligned = value;
}

void TZEVGroupBoxWidget::SetCaptionFont(const QFont& font)
{
    FCaptionFont = font;
    CaptionChanged();
}

void TZEVGroupBoxWidget::SetImages(TZEVImageList* images)
{
    FImages = images;
    CaptionChanged();
}

void TZEVGroupBoxWidget::SetGlyphs(const QPixmap& collapsed, const QPixmap& expanded)
{
    FGlyphCollapsed = collapsed;
    FGlyphExpanded = expanded;
    CaptionChanged();
}

void TZEVGroupBoxWidget::SetCaptionColors(const QColor& caption, const QColor& captionActive)
{
    FCaption = caption;
    FCaptionActive = captionActive;
    update();
}

void TZEVGroupBoxWidget::SetCaptionGradient(const QColor& from, const QColor& to)
{
    FGradFrom = from;
    FGradTo = to;
    update();
}

void TZEVGroupBoxWidget::SetTextColors(const QColor& text, const QColor& textActive)
{
    FText = text;
    FTextActive = textActive;
    update();
}

void TZEVGroupBoxWidget::SetClientColors(const QColor& client, const QColor& clientActive)
{
    FClient = client;
    FClientActive = clientActive;
    update();
}

// Searches the whole window at any depth, so boxes under different parents can share a group.
// Index 0 means no group and gives an empty list; the box itself is left out.
QList<TZEVGroupBoxWidget*> TZEVGroupBoxWidget::GroupMembers() const
{
    QList<TZEVGroupBoxWidget*> members;
    if (FGroupIndex == 0)
        return members;
    for (TZEVGroupBoxWidget* box : window()->findChildren<TZEVGroupBoxWidget*>())
        if (box != this && box->FGroupIndex == FGroupIndex)
            members.append(box);
    return members;
}

QWidget* TZEVGroupBoxWidget::Panel() const
{
    QWidget* parent = parentWidget();
    if (!parent)
        return nullptr;
    // The meta-object must be that of QFrame or QWidget itself. A qobject_cast would also accept
    // subclasses such as QLabel or QScrollArea.
    const QMetaObject* meta = parent->metaObject();
    return meta == &QFrame::staticMetaObject || meta == &QWidget::staticMetaObject ? parent : nullptr;
}

// ---- caption band -----------------------------------------------------------------------------

int TZEVGroupBoxWidget::CaptionWidth() const
{
    const QFontMetrics metrics(FCaptionFont);
    int picture = 0;
    if (FImages)
        picture = FImages->ImageSize().width() + 1;
    else
        picture = qMax(FGlyphCollapsed.width(), FGlyphExpanded.width());
    // An image list 16 wide and a text 60 wide give 17 + 3 + 60 + 2 + 4 = 86. paintEvent uses the
    // same picture width and 3-pixel gap, so change both together.
    return picture + 3 + metrics.horizontalAdvance(Caption()) + 2 + BorderAllowance * 2;
}

// The height is the larger of what text and picture need: a font height of 15 gives 17, or 19 with
// fgoDelineatedText, and a 16-pixel image list gives 17 + 2 = 19. The collapsed state plays no
// part, so the band does not jump on a toggle.
QRect TZEVGroupBoxWidget::CaptionRect() const
{
    const QFontMetrics metrics(FCaptionFont);
    int height = metrics.height() + BorderAllowance;
    if (FOptions & fgoDelineatedText)
        height += 2;
    // The picture never sticks out of the band.
    int picture = FImages ? FImages->ImageSize().height() + 1
                          : qMax(FGlyphCollapsed.height(), FGlyphExpanded.height());
    height = qMax(height, picture + BorderAllowance);
    const int width = qMin(CaptionWidth(), qMax(0, this->width() - 1));
    switch (FCaptionAlignment) {
    case fcaLeft:
        return QRect(0, 0, width, height);
    case fcaRight:
        return QRect(this->width() - 1 - width, 0, width, height);
    case fcaCenter:
        return QRect((this->width() - width) / 2, 0, width, height);
    case fcaWidth:
        return QRect(0, 0, qMax(1, this->width() - 1), height);
    default:
        return QRect(8, 0, width, height);
    }
}

int TZEVGroupBoxWidget::CollapsedHeight() const
{
    // QRect::bottom() is top + height - 1, so a band 20 high ends at 19 and gives 21: the band
    // plus one pixel.
    return CaptionRect().bottom() + 2;
}

void TZEVGroupBoxWidget::UpdateMargins()
{
    setContentsMargins(2, CollapsedHeight() + 1, 2, 2);
}

void TZEVGroupBoxWidget::CaptionChanged()
{
    UpdateMargins();
    updateGeometry();
    update();
}

QSize TZEVGroupBoxWidget::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    if (Collapsed())
        hint.setHeight(CollapsedHeight());
    return hint.expandedTo(QSize(CaptionWidth() + 10, CollapsedHeight()));
}

QSize TZEVGroupBoxWidget::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (Collapsed())
        hint.setHeight(CollapsedHeight());
    return hint.expandedTo(QSize(qMin(CaptionWidth(), 120), CollapsedHeight()));
}

void TZEVGroupBoxWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect caption = CaptionRect();
    const bool expanded = !Collapsed();
    // Client area from the band's middle down, framed.
    const QRect client(0, caption.center().y(), width(), height() - caption.center().y());
    // The area is painted first, so the band covers its upper edge and the frame line seems to run
    // behind the caption.
    painter.fillRect(client, expanded ? FClientActive : FClient);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    if (!Caption().isEmpty() || FImages) {
        if (FOptions & fgoFilledCaption)
            painter.fillRect(caption, expanded ? FCaptionActive : FCaption);
        if (FGradFrom.isValid() && FGradTo.isValid()) {
            QLinearGradient gradient(caption.topLeft(), caption.topRight());
            gradient.setColorAt(0, FGradFrom);
            gradient.setColorAt(1, FGradTo);
            painter.fillRect(caption, gradient);
        }
        const QRect inner = caption.adjusted(BorderAllowance / 2, BorderAllowance / 2, 0, 0);
        int textLeft = inner.left();
        if (FImages) {
            const int index = expanded ? ExpandedImageIndex() : CollapsedImageIndex();
            const int y = caption.top() + (caption.height() - FImages->ImageSize().height()) / 2;
            FImages->Draw(painter, inner.left() + 1, qMax(caption.top() + 1, y), index, isEnabled());
            textLeft += FImages->ImageSize().width() + 1;
        } else {
            const QPixmap& glyph = expanded ? FGlyphExpanded : FGlyphCollapsed;
            if (!glyph.isNull()) {
                const QPixmap shown = isEnabled() ? glyph : QIcon(glyph).pixmap(glyph.size(), QIcon::Disabled);
                const int y = qMax(caption.top() + 1, caption.top() + (caption.height() - glyph.height()) / 2);
                painter.drawPixmap(inner.left(), y, shown);
            }
            // The wider of the two glyphs is reserved in both states, so the text does not shift
            // when the box toggles.
            textLeft += qMax(FGlyphCollapsed.width(), FGlyphExpanded.width());
        }
        painter.setFont(FCaptionFont);
        painter.setPen(CaptionTextColor());
        painter.drawText(QRect(textLeft + 3, caption.top(), width(), caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, Caption());
    }
    emit AfterPaint();
}

QColor TZEVGroupBoxWidget::CaptionTextColor() const
{
    QColor from = palette().color(QPalette::Window), to = from;
    if (FOptions & fgoFilledCaption)
        from = to = Collapsed() ? FCaption : FCaptionActive;
    // Same precedence as in paintEvent: gradient over solid fill over window colour. The two have
    // to stay in step, or the text is matched to a background that is not there.
    if (FGradFrom.isValid() && FGradTo.isValid()) {
        from = FGradFrom;
        to = FGradTo;
    }
    // Readable on both ends of a gradient where one colour can be; else on its middle.
    const QColor text = ZEVReadableColor(FTextActive, from);
    // The colour chosen for the left end stays if it reaches 4.5 against the right end; with a
    // solid band both ends are equal. Otherwise the channel averages decide: red 0 and 200 give
    // 100.
    if (ZEVContrast(text, to) >= 4.5)
        return text;
    return ZEVReadableColor(FTextActive, QColor((from.red() + to.red()) / 2, (from.green() + to.green()) / 2,
                                                (from.blue() + to.blue()) / 2));
}

void TZEVGroupBoxWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

// ---- collapsing -------------------------------------------------------------------------------

void TZEVGroupBoxWidget::ChangeCollapsed(bool collapse)
{
    if (Loading() || collapse == Collapsed())
        return;
    if (collapse && FClientAligned && !Panel())
        return;
    // Collapsing the last expanded box of the group is refused. A box alone in its group has no
    // other members, so otherExpanded stays false and it cannot be collapsed here.
    if (collapse && FGroupIndex != 0 && (FOptions & fgoOneAlwaysExpanded)) {
        bool otherExpanded = false;
        for (TZEVGroupBoxWidget* other : GroupMembers())
            otherExpanded = otherExpanded || !other->Collapsed();
        if (!otherExpanded)
            return;
    }
    // The others go through SetCollapsed, not ChangeCollapsed, so fgoOneAlwaysExpanded does not
    // hold them open while this box is still collapsed.
    if (!collapse && FGroupIndex != 0 && (FOptions & fgoCollapseOther))
        for (TZEVGroupBoxWidget* other : GroupMembers())
            other->SetCollapsed(true);
    SetCollapsed(collapse);
    // Read back, because the base class may refuse the change; the signals go out only when the
    // state is the one asked for.
    if (Collapsed() != collapse)
        return;
    if (collapse)
        emit OnCollapsed();
    else
        emit OnExpanded();
}

int TZEVGroupBoxWidget::Height() const
{
    // A client-aligned box is as high as its panel.
    QWidget* panel = FClientAligned ? Panel() : nullptr;
    return panel ? panel->height() : height();
}

// Reads the state stored in the base class, so Collapsed() must be up to date before the call. In
// the collapsed state value is ignored, as Collapse takes its height from the band.
void TZEVGroupBoxWidget::SetHeight(int value)
{
    if (Collapsed())
        Collapse();
    else
        Expand(value);
    updateGeometry();
    update();
}

void TZEVGroupBoxWidget::Collapse()
{
    QWidget* panel = Panel();
    if (FClientAligned && !panel)
        return;
    const int caption = CollapsedHeight();
    // Runs while height() is still the full height, as the steps below change it. A box 200 high
    // with a collapsed height of 21 takes 179 from the parent.
    if ((FOptions & fgoResizeParent) && !FClientAligned && parentWidget())
        parentWidget()->resize(parentWidget()->width(), parentWidget()->height() - (height() - caption));
    if (FClientAligned) {
        FPanelFullHeight = panel->height();
        // What the panel needs around the box: its frame plus its layout margins. A one-pixel
        // frame without margins gives 2, so a collapsed height of 21 caps the panel at 23.
        const int frame = panel->height() - panel->contentsRect().height() +
                          (panel->layout() ? panel->layout()->contentsMargins().top() +
                                                 panel->layout()->contentsMargins().bottom()
                                           : 0);
        panel->setMaximumHeight(caption + frame);
        SetSplitterSize(panel, caption + frame);
        // The edge cannot be dragged while the panel is capped; Expand enables the handle again.
        if (QSplitterHandle* handle = AdjacentHandle(panel))
            handle->setEnabled(false);
    }
    if (FOptions & (fgoHideChildrenWhenCollapsed | fgoSaveChildFocus)) {
        // Read before the loop, since hiding the child that holds the focus moves it elsewhere.
        // The holder may sit deeper than a direct child, hence isAncestorOf below.
        QWidget* focused = QApplication::focusWidget();
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow())
                continue;
            if ((FOptions & fgoSaveChildFocus) && focused && (child == focused || child->isAncestorOf(focused)))
                FFocusedChild = focused;
            if (FOptions & fgoHideChildrenWhenCollapsed)
                child->hide();
        }
    }
    setMaximumHeight(caption);
    resize(width(), caption);
}

void TZEVGroupBoxWidget::Expand(int fullHeight)
{
    QWidget* panel = Panel();
    if (FClientAligned && !panel)
        return;
    const int caption = CollapsedHeight();
    // The caps set by Collapse have to go first, or the resizes below would stop at the collapsed
    // height.
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (FClientAligned) {
        panel->setMaximumHeight(QWIDGETSIZE_MAX);
        if (QSplitterHandle* handle = AdjacentHandle(panel))
            handle->setEnabled(true);
        auto* splitter = qobject_cast<QSplitter*>(panel->parentWidget());
        // A value of 0 means that Collapse has recorded no full height; the panel's size is then
        // left alone. fullHeight is not used for a client-aligned box.
        if (splitter && FPanelFullHeight > 0) {
            SetSplitterSize(panel, FPanelFullHeight);
        } else if (FPanelFullHeight > 0) {
            panel->resize(panel->width(), FPanelFullHeight);
        }
    } else {
        // Gives back what Collapse took: 200 - 21 adds 179 to the parent.
        if ((FOptions & fgoResizeParent) && parentWidget())
            parentWidget()->resize(parentWidget()->width(), parentWidget()->height() + (fullHeight - caption));
        resize(width(), fullHeight);
    }
    if (FOptions & fgoHideChildrenWhenCollapsed)
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow())
                child->show();
    // Comes after the children are shown, because a hidden widget does not get the focus at once.
    // The QPointer is null if the widget was destroyed meanwhile.
    if (FFocusedChild) {
        FFocusedChild->setFocus();
        FFocusedChild = nullptr;
    }
}

// ---- mouse and enabling -----------------------------------------------------------------------

void TZEVGroupBoxWidget::mousePressEvent(QMouseEvent* event)
{
    if ((FOptions & fgoIgnoreMouse) || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Without fgoCanCollapse a press on the band falls through and starts a drag like one
    // elsewhere.
    if ((FOptions & fgoCanCollapse) && CaptionRect().contains(event->position().toPoint())) {
        ChangeCollapsed(!Collapsed());
        return;
    }
    setCursor(Qt::PointingHandCursor);
    FDragging = true;
    FPressY = event->position().toPoint().y();
}

void TZEVGroupBoxWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!FDragging || (FOptions & fgoIgnoreMouse)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The box lies on a scroll area's contents: scroll it by the drag distance.
    QWidget* contents = parentWidget();
    QWidget* viewport = contents ? contents->parentWidget() : nullptr;
    auto* area = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
    if (area && area->widget() == contents) {
        QScrollBar* bar = area->verticalScrollBar();
        // The position is relative to the box, which moves with the contents. Press at 50 and move
        // to 40: the bar's value grows by 10, the box shifts 10 up and the pointer is at 50 again,
        // so FPressY needs no update.
        bar->setValue(bar->value() + FPressY - event->position().toPoint().y());
    }
}

void TZEVGroupBoxWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (FOptions & fgoIgnoreMouse) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    FDragging = false;
    unsetCursor();
}

void TZEVGroupBoxWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow())
                child->setEnabled(isEnabled());
        update();
    }
}

void ThemeGroupBoxes(QWidget* form)
{
    if (!form)
        return;
    const TZEVBTheme& theme = ZEVBTheme();
    for (TZEVGroupBoxWidget* box : form->findChildren<TZEVGroupBoxWidget*>()) {
        // Copying the current font keeps its family and weight; SetCaptionFont goes through
        // CaptionChanged, so the margins follow the new size.
        QFont font = box->CaptionFont();
        font.setPointSize(theme.GroupBoxFontSize);
        box->SetCaptionFont(font);
        box->SetCaptionGradient(theme.GroupBoxCaptionFrom, theme.GroupBoxCaptionTo);
        box->SetTextColors(Qt::white, Qt::white);
    }
}
