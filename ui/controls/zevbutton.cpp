/*
 * Draws a push button entirely by itself, from a table of colour schemes, with an optional
 * gradient, image and 3D edge. The colours lie in one array in groups of six parts (face,
 * gradient, dark, light, border, text) for normal, hovered, pressed and disabled, so painting
 * picks a group from the widget's state and adds the part. Setters change the state and ask for a
 * repaint, or a new layout too where the size hint depends on it. Mouse, Enter and Escape clicks
 * all end in the clicked signal, which can close the surrounding dialog with a result.
 */
#include "zevbutton.h"

#include "zevimagelist.h"
#include "zevpanel.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyle>

namespace {

// No 24-bit colour can equal this value. It has to be tested before Rgb(), which would mask it
// down to plain white.
constexpr quint32 K = 0xFFFFFFFFu; // the scheme keeps the colour

// Scheme colours as 0xRRGGBB: one row per colour index, one column per scheme (csNeoDesert ...
// csSilver).
constexpr quint32 kSchemes[TZEVButton::ciCount][12] = {
    {0xFFECC6, 0xDDEEFF, 0xE8F9DD, 0xF3F3F3, 0xFFE8E8, 0xFFFFF0, 0xFFDD95, 0xB7EB98, 0xC1E0FF, 0xFFFFA8, 0xFFC6C6, 0xE0E0E0}, // ColorFace
    {0xFFBE37, 0x6CB6FF, 0x8EDF5E, 0xBCBCBC, 0xFF9595, 0xF9D820, K, K, K, K, K, K}, // ColorGrad
    {0xE89C00, 0x51A8FF, 0x5CB924, 0xA7A7A7, 0xFF8282, 0xBBBB00, 0xE89C00, 0x5CB924, 0x53A9FF, 0xBBBB00, 0xFF8282, 0xAEAEAE}, // ColorDark
    {0xFFE7B9, 0xD9ECFF, 0xDBF5CB, 0xF7F7F7, 0xFFDDDD, 0xFFFFF2, 0xFFE7B9, 0xDBF5CB, 0xD9ECFF, 0xFFFFF2, 0xFFDDDD, 0xF7F7F7}, // ColorLight
    {0x805600, 0x0059B3, 0x376F15, 0x626262, 0x9D0000, 0x646400, 0x805600, 0x376F15, 0x0059B3, 0x646400, 0x9D0000, 0x626262}, // ColorBorder
    {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000}, // ColorText
    {0xFFE7B3, 0xD7EBFF, 0xD2F2BF, 0xF0F0F0, 0xFFDFDF, 0xFFFCD5, 0xFFD06F, 0x96E168, 0x9BCDFF, 0xFFF366, 0xFFB0B0, 0xCFCFCF}, // OverColorFace
    {0xF0A300, 0x46A3FF, 0x77D83D, 0xA6A6A6, 0xFF7777, 0xDCBC05, K, K, K, K, K, K}, // OverColorGrad
    {0xD28E00, 0x3E9EFF, 0x59B423, 0xA2A2A2, 0xFF6A6A, 0xA6A600, 0xD28E00, 0x59B423, 0x64B1FF, 0xA6A600, 0xFF6A6A, 0x797979}, // OverColorDark
    {0xFFDA95, 0xCAE4FF, 0xCBF0B5, 0xEEEEEE, 0xFFD7D7, 0xFFFFCC, 0xFFDA95, 0xCBF0B5, 0xCAE4FF, 0xFFFFCC, 0xFFD7D7, 0xEEEEEE}, // OverColorLight
    {0x805600, 0x0059B3, 0x3D7917, 0x757575, 0x9D0000, 0x646400, 0x805600, 0x3D7917, 0x0059B3, 0x646400, 0x9D0000, 0x757575}, // OverColorBorder
    {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000}, // OverColorText
    {0xFFBA2B, 0x66B3FF, 0x83DC4E, 0xCACACA, 0xFFA6A6, 0xF5D105, 0xFFD06F, 0x83DC4E, 0x82C0FF, 0xFFEE22, 0xFF9F9F, 0xD3D3D3}, // DownColorFace
    {0xFFD277, 0x9DCEFF, 0xA6E680, 0xDADADA, 0xFFB9B9, 0xFBF066, K, K, K, K, K, K}, // DownColorGrad
    {0xFFD98A, 0xA8D3FF, 0xACE789, 0xE9E9E9, 0xFFCECE, 0xFFF366, 0xFFD98A, 0xACE789, 0xA8D3FF, 0xFFF366, 0xFF8888, 0xE9E9E9}, // DownColorDark
    {0xB77700, 0x3E9EFF, 0x3E7D17, 0x7C7C7C, 0xFF5E5E, 0x848400, 0xB77700, 0x3E7D17, 0x2291FF, 0x848400, 0xFF5E5E, 0x7C7C7C}, // DownColorLight
    {0xA67000, 0x0059B3, 0x397416, 0x4E4E4E, 0x9D0000, 0x646400, 0xA67000, 0x397416, 0x0059B3, 0x646400, 0x9D0000, 0x4E4E4E}, // DownColorBorder
    {0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000}, // DownColorText
    {0xEEEEEE, 0xEEEEEE, 0xEEEEEE, 0xEEEEEE, 0xEEEEEE, 0xEEEEEE, 0xE2E2E2, 0xE2E2E2, 0xE2E2E2, 0xE2E2E2, 0xE2E2E2, 0xE2E2E2}, // DisabledColorFace
    {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, K, K, K, K, K, K}, // DisabledColorGrad
    {0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD8D8D8, 0xD8D8D8, 0xD8D8D8, 0xD8D8D8, 0xD8D8D8, 0xD8D8D8}, // DisabledColorDark
    {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xEAEAEA, 0xEAEAEA, 0xEAEAEA, 0xEAEAEA, 0xEAEAEA, 0xEAEAEA}, // DisabledColorLight
    {0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0xC4C4C4, 0xC4C4C4, 0xC4C4C4, 0xC4C4C4, 0xC4C4C4, 0xC4C4C4}, // DisabledColorBorder
    {0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080}, // DisabledColorText
    {0xFF8040, 0x53A9FF, 0x5CB924, 0xADADAD, 0xFF5E5E, 0xBBBB00, 0xFF8040, 0x21A400, 0x149BDC, 0xF48C00, 0xFF5E5E, 0x8A8A8A}, // ColorFocusRect
};

QColor Rgb(quint32 v)
{
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

} // namespace

TZEVButton::TZEVButton(QWidget* parent)
    : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    // Must come before the three gradient colours below, because the scheme writes those entries
    // too. They are then set directly in the array, not through SetColor(), so the scheme stays
    // csNeoDesert.
    SetColorScheme(csNeoDesert);
    const QColor white(255, 255, 255);
    FColors[ciOver + ciGrad] = white;
    FColors[ciDown + ciGrad] = white;
    FColors[ciDisabled + ciGrad] = white;
    // Qt calls slots in the order they were connected, so the dialog's done() runs before handlers
    // that users of the button connect to clicked later.
    connect(this, &QPushButton::clicked, this, &TZEVButton::ClickedByUser);
}

TZEVButton::TZEVButton(const QString& caption, QWidget* parent)
    : TZEVButton(parent)
{
    setText(caption);
}

void TZEVButton::SetColor(int index, const QColor& color)
{
    FColors.at(size_t(index)) = color;
    // A single changed colour means that no named scheme describes the button any more.
    FColorScheme = csCustom;
    update();
}

// Any value but csCustom is used as a table column, so it must lie within the twelve columns.
// csCustom changes neither colours nor gradient and is only recorded.
void TZEVButton::SetColorScheme(TColorScheme value)
{
    if (value != csCustom) {
        const int column = int(value);
        for (int i = 0; i < ciCount; ++i)
            if (kSchemes[i][column] != K)
                SetColor(i, Rgb(kSchemes[i][column]));
        // The schemes after csNeoSun are flat: their gradient entries are K, so the array keeps
        // the old ones unused. This also overrides an earlier SetGradient().
        FGradient = value <= csNeoSun;
    }
    update();
    // Has to follow the loop, since each SetColor() call in it resets the scheme to csCustom.
    FColorScheme = value;
}

void TZEVButton::SetGradient(bool value)
{
    FGradient = value;
    update();
}

void TZEVButton::SetCtl3D(bool value)
{
    FCtl3D = value;
    update();
}

void TZEVButton::SetLayout(TButtonLayout value)
{
    FLayout = value;
    updateGeometry();
    update();
}

void TZEVButton::SetImages(TZEVImageList* value)
{
    FImages = value;
    updateGeometry();
    update();
}

void TZEVButton::SetImageIndex(int value)
{
    FImageIndex = value;
    update();
}

void TZEVButton::SetSpacing(int value)
{
    FSpacing = value;
    updateGeometry();
    update();
}

void TZEVButton::SetHotTrack(bool value)
{
    FHotTrack = value;
    update();
}

void TZEVButton::SetCancel(bool value)
{
    FCancel = value;
    // The shortcut is created on first use and afterwards only switched on or off. Its window
    // context lets Escape work without focus on the button. Two such buttons active in one window
    // would make the key ambiguous, and Qt then does not emit activated.
    if (value && !FCancelShortcut) {
        FCancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        FCancelShortcut->setContext(Qt::WindowShortcut);
        connect(FCancelShortcut, &QShortcut::activated, this, [this] {
            if (isVisible() && isEnabled())
                click();
        });
    }
    if (FCancelShortcut)
        FCancelShortcut->setEnabled(value);
}

QSize TZEVButton::sizeHint() const
{
    // With a 40 pixel caption, 6 pixel average character and 16 pixel font height this gives 40 +
    // 12 + 8 = 60 by 26, widened to 75 at the end. A 16 x 16 image on the left with spacing 4
    // makes it 80 by 26; on top, 75 by 46.
    const QFontMetrics fm(font());
    const QString caption = QString(text()).remove(QLatin1Char('&'));
    int w = fm.horizontalAdvance(caption) + 2 * fm.averageCharWidth() + 8;
    int h = fm.height() + 10;
    if (FImages && FImageIndex >= 0) {
        const QSize is = FImages->ImageSize();
        if (FLayout == blGlyphLeft || FLayout == blGlyphRight) {
            w += is.width() + FSpacing;
            h = std::max(h, is.height() + 8);
        } else {
            w = std::max(w, is.width() + 8);
            h += is.height() + FSpacing;
        }
    }
    return QSize(std::max(w, 75), std::max(h, 25));
}

QSize TZEVButton::minimumSizeHint() const
{
    // Keeps layouts from squeezing the button until its caption or image is cut off.
    return sizeHint();
}

void TZEVButton::enterEvent(QEnterEvent* event)
{
    FMouseOver = true;
    update();
    QPushButton::enterEvent(event);
}

void TZEVButton::leaveEvent(QEvent* event)
{
    FMouseOver = false;
    update();
    QPushButton::leaveEvent(event);
}

void TZEVButton::keyPressEvent(QKeyEvent* event)
{
    // Enter on a focused button clicks it, in a dialog or not.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        // Accepting the key keeps it from reaching the dialog, which would press its default
        // button as well. The keypad's modifier is not in the mask above, so keypad Enter works
        // too.
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TZEVButton::ClickedByUser()
{
    // Zero marks a button that does not close its dialog. In a window that is not a QDialog, other
    // values have no effect either.
    if (FModalResult == 0)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->done(FModalResult);
}

void TZEVButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    // The order of the tests sets the priority: disabled beats pressed, and pressed beats hovered,
    // which counts only with hot tracking on.
    int base = ciNormal;
    if (!isEnabled())
        base = ciDisabled;
    else if (isDown())
        base = ciDown;
    else if (FHotTrack && FMouseOver)
        base = ciOver;
    const QColor face = FColors[base + ciFace];
    const QColor grad = FColors[base + ciGrad];

    p.fillRect(rect(), face);
    if (FGradient) {
        for (int y = 0; y <= h; ++y) {
            p.setPen(ZEVMixColor(face, grad, y, h));
            p.drawLine(0, y, w, y);
        }
    }

    p.setFont(font());
    const QFontMetrics fm(font());
    const QString caption = text();
    // Measured without the mnemonic mark, which takes no room on screen, while the drawing below
    // uses the full caption so that Qt can underline the letter.
    const QString plain = QString(caption).remove(QLatin1Char('&'));
    const int tw = fm.horizontalAdvance(plain), th = fm.height();
    int tx = (w - tw) / 2, ty = (h - th) / 2;
    const bool pressed = isDown();
    // An index of -1 or one past the end of the list leaves just the centred caption.
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        const QSize is = FImages->ImageSize();
        int ix = 0, iy = 0;
        const bool hasCaption = !plain.isEmpty();
        // The spacing is split between image and caption without losing a pixel: 5 gives 3 and 2.
        // Without a caption there is nothing to keep apart.
        const int imageShift = hasCaption ? (FSpacing + 1) / 2 : 0;
        const int textShift = hasCaption ? FSpacing / 2 : 0;
        switch (FLayout) {
        case blGlyphLeft:
            // Image and caption move apart from the centred caption so that the pair is centred.
            // With width 100, caption 40, image 16 and spacing 4, tx starts at 30; the image goes
            // to 20 and the caption to 40, leaving 20 pixels free on both sides.
            ix = tx - is.width() / 2 - imageShift;
            iy = (h - is.height()) / 2;
            tx += is.width() / 2 + textShift;
            break;
        case blGlyphRight:
            ix = tx + tw - is.width() / 2 + imageShift;
            iy = (h - is.height()) / 2;
            tx -= is.width() / 2 + textShift;
            break;
        case blGlyphTop:
            ix = (w - is.width()) / 2;
            iy = ty - is.height() / 2 - imageShift;
            ty += is.height() / 2 + textShift;
            break;
        case blGlyphBottom:
            ix = (w - is.width()) / 2;
            iy = ty + th - is.height() / 2 + imageShift;
            ty -= is.height() / 2 + textShift;
            break;
        }
        if (pressed) {
            ++ix;
            ++iy;
        }
        FImages->Draw(p, ix, iy, FImageIndex, isEnabled());
    }
    // Shifted separately from the image, because a button without one must show the pressed offset
    // too.
    if (pressed) {
        ++tx;
        ++ty;
    }
    p.setPen(FColors[base + ciText]);
    p.drawText(QRect(tx, ty, tw, th), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextDontClip,
               caption);

    p.setPen(FColors[base + ciBorder]);
    // A one pixel pen covers one pixel more than the given size, hence w - 1 and h - 1 to stay
    // inside the widget.
    p.drawRect(0, 0, w - 1, h - 1);
    // In the pressed group of the schemes the "dark" colour is the brighter one, so the same lines
    // make the edge look sunken. The dark lines come last and own the two shared corners.
    if (FCtl3D) {
        p.setPen(FColors[base + ciLight]);
        p.drawLine(1, 1, 1, h - 2);
        p.drawLine(1, 1, w - 2, 1);
        p.setPen(FColors[base + ciDark]);
        p.drawLine(w - 2, 1, w - 2, h - 2);
        p.drawLine(1, h - 2, w - 2, h - 2);
    }
    if (hasFocus()) {
        // The focus colour stands outside the state groups, so it is the same in every state. The
        // frame leaves three pixels free on each side.
        p.setPen(FColors[ciFocusRect]);
        p.drawRect(3, 3, w - 7, h - 7);
    }
}
