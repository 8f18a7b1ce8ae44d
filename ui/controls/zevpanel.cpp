/*
 * Paints a panel as a two-colour gradient with an optional strip along the bottom, a caption and
 * up to two bevels, using the colour, frame and gradient helpers defined here. Setters store their
 * value and schedule a repaint, and paintEvent works out the picture anew from the fields: fill,
 * strip, caption, then bevels on top. The panel's colours share one array, which a scheme fills as
 * a group and SetColor changes singly.
 */
#include "zevpanel.h"
#include "zevreadablecolor.h"

#include <QPainter>
#include <cmath>

namespace {

// One row for each scheme from csDesert to csSun. SetColorScheme picks the row by value -
// csDesert, so the rows must follow the enum's order.
struct PanelScheme
{
    QRgb dark, grad, light;
};

// csDesert ... csSun
constexpr PanelScheme kPanelSchemes[] = {
    {qRgb(155, 105, 0), qRgb(255, 225, 164), qRgb(213, 143, 0)},
    {qRgb(55, 111, 21), qRgb(203, 242, 176), qRgb(106, 181, 62)},
    {qRgb(98, 98, 98), qRgb(222, 224, 218), qRgb(125, 125, 125)},
    {qRgb(0, 89, 179), qRgb(193, 224, 255), qRgb(77, 150, 240)},
    {qRgb(157, 0, 0), qRgb(255, 204, 204), qRgb(204, 81, 6)},
    {qRgb(100, 100, 0), qRgb(255, 255, 191), qRgb(149, 149, 0)},
};

} // namespace

// Moves each channel step/steps of the way and rounds: from 0 to 255 at step 1 of 2 gives 127.5,
// hence 128. The mixed colour is opaque.
QColor ZEVMixColor(const QColor& from, const QColor& to, int step, int steps)
{
    // A gradient one pixel wide arrives here with steps 0, which would otherwise divide by zero.
    if (steps <= 0)
        return from;
    auto ch = [&](int a, int b) { return int(std::lround(a + double(b - a) * step / steps)); };
    return QColor(ch(from.red(), to.red()), ch(from.green(), to.green()), ch(from.blue(), to.blue()));
}

void ZEVDrawFrame(QPainter& painter, const QRect& rect, int inset, const QColor& topLeft, const QColor& bottomRight)
{
    // right() and bottom() of a QRect are the last pixels inside it, so inset 0 draws on the very
    // edge.
    const int l = rect.left() + inset, t = rect.top() + inset, r = rect.right() - inset, b = rect.bottom() - inset;
    painter.setPen(topLeft);
    painter.drawLine(l, t, r, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(bottomRight);
    painter.drawLine(r, t, r, b);
    painter.drawLine(l, b, r, b);
}

void ZEVFillGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                     TZEVPanel::TFillDirection direction)
{
    const int w = rect.width(), h = rect.height();
    if (w <= 0 || h <= 0)
        return;
    // restore() gives the caller back its pen, clip and render hint. The clip also cuts off the
    // diagonal lines, which run past the rectangle.
    painter.save();
    painter.setClipRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, false);
    switch (direction) {
    case TZEVPanel::fdHorizontal:
        for (int x = 0; x < w; ++x) {
            // Dividing by w - 1 lets the last column reach the end colour exactly: with w = 5,
            // column 2 is halfway and column 4 is the full colour.
            painter.setPen(ZEVMixColor(from, to, x, w - 1));
            painter.drawLine(rect.left() + x, rect.top(), rect.left() + x, rect.bottom());
        }
        break;
    case TZEVPanel::fdVertical:
        for (int y = 0; y < h; ++y) {
            painter.setPen(ZEVMixColor(from, to, y, h - 1));
            painter.drawLine(rect.left(), rect.top() + y, rect.right(), rect.top() + y);
        }
        break;
    case TZEVPanel::fdDiagonal: {
        const int steps = w + h;
        for (int i = 0; i < steps; ++i) {
            painter.setPen(ZEVMixColor(from, to, i, steps - 1));
            // The line x + y = i over the rectangle, drawn twice as wide so no pixel is missed.
            painter.drawLine(rect.left() + i, rect.top(), rect.left(), rect.top() + i);
            painter.drawLine(rect.left() + i + 1, rect.top(), rect.left(), rect.top() + i + 1);
        }
        break;
    }
    }
    painter.restore();
}

TZEVPanel::TZEVPanel(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent has to cover the whole widget; the fill
    // and the strip do this together.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FColors[ciFace] = palette().color(QPalette::Window);
    FColors[ciDark] = Qt::black;
    FColors[ciLight] = QColor(192, 192, 192);
    FColors[ciGrad] = FColors[ciFace];
    FColors[ciWizardFrom] = QColor(4, 32, 114);
    FColors[ciWizardTo] = QColor(5, 51, 189);
    SetColorScheme(csSky);
}

// Neither repaints nor touches the scheme, so SetColorScheme can store several colours and still
// record its own value.
void TZEVPanel::Store(int index, const QColor& color)
{
    FColors[index] = color;
}

void TZEVPanel::SetColor(int index, const QColor& color)
{
    Store(index, color);
    if (index == ciFace) {
        QPalette pal = palette();
        // Child widgets inherit the palette, so labels on the panel see a background that matches
        // the face.
        pal.setColor(QPalette::Window, ZEVBackgroundForBase(color));
        setPalette(pal);
    }
    FColorScheme = csCustom;
    update();
}

void TZEVPanel::SetColorScheme(TColorScheme value)
{
    // A value outside this range that is not csWhite keeps the current colours and is only
    // recorded.
    if (value >= csDesert && value <= csSun) {
        const PanelScheme& s = kPanelSchemes[value - csDesert];
        Store(ciFace, Qt::white);
        Store(ciDark, QColor(s.dark));
        Store(ciGrad, QColor(s.grad));
        Store(ciLight, QColor(s.light));
        Store(ciWizardFrom, QColor(4, 32, 114));
        Store(ciWizardTo, QColor(5, 51, 189));
    } else if (value == csWhite) {
        for (int i : {ciDark, ciFace, ciGrad, ciLight, ciWizardTo})
            Store(i, Qt::white);
        Store(ciWizardFrom, QColor(4, 32, 114));
    }
    FColorScheme = value;
    update();
}

void TZEVPanel::SetCaption(const QString& value)
{
    FCaption = value;
    // sizeHint() measures the caption, so the layout must ask for it again.
    updateGeometry();
    update();
}

void TZEVPanel::SetAlignment(Qt::Alignment value)
{
    FAlignment = value;
    update();
}

void TZEVPanel::SetBevelInner(TBevelCut value)
{
    FBevelInner = value;
    update();
}

void TZEVPanel::SetBevelOuter(TBevelCut value)
{
    FBevelOuter = value;
    update();
}

void TZEVPanel::SetBevelWidth(int value)
{
    // Zero and negative widths become 1; a bevel is turned off through its cut, bvNone.
    FBevelWidth = std::max(1, value);
    update();
}

void TZEVPanel::SetFillDirection(TFillDirection value)
{
    FFillDirection = value;
    update();
}

void TZEVPanel::SetWizardStyle(bool value)
{
    FWizardStyle = value;
    update();
}

void TZEVPanel::SetPaletteFill(bool value)
{
    FPaletteFill = value;
    update();
}

void TZEVPanel::SetFontColor(const QColor& value)
{
    FFontColor = value;
    update();
}

QSize TZEVPanel::sizeHint() const
{
    const QSize inner = QWidget::sizeHint();
    const QFontMetrics fm(font());
    // Width 1 with both bevels gives 4, which adds 4 + 8 to the text height and 2 * 4 + 8 to its
    // width.
    const int bevels = 2 * FBevelWidth * ((FBevelInner != bvNone) + (FBevelOuter != bvNone));
    const QSize own(fm.horizontalAdvance(FCaption) + 2 * bevels + 8, fm.height() + bevels + 8 + (FWizardStyle ? 4 : 0));
    // Without a layout QWidget's hint is invalid and the caption alone decides; otherwise the
    // larger width and height win.
    return inner.isValid() ? inner.expandedTo(own) : own;
}

void TZEVPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    // The strip takes the bottom 4 pixels; the max keeps the fill from a negative height on a
    // lower panel.
    const QRect fill = FWizardStyle ? QRect(0, 0, w, std::max(0, h - 4)) : rect();
    // Fixed light fills turn dark under a dark palette, so the palette's text (of the caption and
    // of the labels on the panel) reads on them.
    const QColor from = FPaletteFill ? palette().color(QPalette::Window) : ZEVBackgroundForBase(FColors[ciFace]);
    const QColor to = FPaletteFill ? palette().color(QPalette::Button) : ZEVBackgroundForBase(FColors[ciGrad]);
    ZEVFillGradient(p, fill, from, to, FFillDirection);
    if (FWizardStyle)
        ZEVFillGradient(p, QRect(0, h - 4, w, 4), FColors[ciWizardFrom], FColors[ciWizardTo], fdHorizontal);

    if (!FCaption.isEmpty()) {
        p.setFont(font());
        const QColor text = FFontColor.isValid() ? FFontColor : palette().color(QPalette::WindowText);
        // The caption has one colour while the fill behind it changes, so its contrast is judged
        // against the gradient's midpoint.
        p.setPen(ZEVReadableColor(text, ZEVMixColor(from, to, 1, 2)));
        const QFontMetrics fm(font());
        int indent = FBevelWidth + 2;
        if (FBevelInner != bvNone && FBevelOuter != bvNone)
            indent += FBevelWidth;
        // A fixed sample sets the height, so captions with and without descenders sit at the same
        // level.
        const int th = fm.boundingRect(QStringLiteral("AaBbCcDd")).height();
        const int y = (h - th) / 2;
        QRect r(indent, y, w - 2 * indent, th);
        Qt::Alignment horizontal = FAlignment & Qt::AlignHorizontal_Mask;
        if (!horizontal)
            horizontal = Qt::AlignHCenter;
        if (horizontal & Qt::AlignHCenter)
            r = QRect(0, y, w, th);
        p.drawText(r, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip), FCaption);
    }

    // Bevels: concentric frames, the outer from the edge, the inner inside it.
    auto frame = [&](int inset, TBevelCut cut) {
        // Every cut but bvLowered is drawn raised, with the light colour at the top left.
        const QColor topLeft = cut == bvLowered ? FColors[ciDark] : FColors[ciLight];
        const QColor bottomRight = cut == bvLowered ? FColors[ciLight] : FColors[ciDark];
        ZEVDrawFrame(p, rect(), inset, topLeft, bottomRight);
    };
    int inset = 0;
    // With width 2 the outer bevel takes insets 0 and 1 and the inner 2 and 3; without an outer
    // one, the inner starts at the edge.
    for (TBevelCut cut : {FBevelOuter, FBevelInner}) {
        if (cut == bvNone)
            continue;
        for (int i = 0; i < FBevelWidth; ++i)
            frame(inset + i, cut);
        inset += FBevelWidth;
    }
}
