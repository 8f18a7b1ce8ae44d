/*
 * Shifts a colour's HSL lightness until its contrast with a background reaches 4.5.
 * ZEVReadableColor does the search, and the functions below it take the background from a palette
 * or mirror a light background for a dark base. Palettes are read at the time of the call, so
 * after a palette change the colours have to be worked out again.
 */
#include "zevreadablecolor.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <cmath>

namespace {
double Luminance(const QColor& c)
{
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

const double kReadable = 4.5;
} // namespace

double ZEVContrast(const QColor& a, const QColor& b)
{
    const double x = Luminance(a), y = Luminance(b);
    // Lighter over darker, so the order of a and b doesn't matter; 0.05 keeps black from dividing
    // by zero. White on black gives 1.05 / 0.05 = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor ZEVReadableColor(const QColor& colour, const QColor& background)
{
    if (!colour.isValid() || !background.isValid() || ZEVContrast(colour, background) >= kReadable)
        return colour;
    // Lightness steps away from the background (towards white on a dark one); where that end
    // cannot reach the contrast, the other way.
    const QColor hsl = colour.toHsl();
    // Near 0.18 white and black contrast about equally (1.05 / 0.23 = 4.57, 0.23 / 0.05 = 4.6), so
    // the first direction has more room.
    const bool darkBackground = Luminance(background) < 0.18;
    QColor best = colour;
    for (const int direction : {darkBackground ? 1 : -1, darkBackground ? -1 : 1}) {
        for (int lightness = hsl.lightness(); lightness >= 0 && lightness <= 255; lightness += 5 * direction) {
            const QColor candidate = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness, colour.alpha());
            if (ZEVContrast(candidate, background) >= kReadable)
                return candidate.toRgb();
            if (ZEVContrast(candidate, background) > ZEVContrast(best, background))
                best = candidate.toRgb();
        }
        // Steps of 5 can miss the end: from 128 they stop at 253. So pure white or black is tried
        // separately.
        const QColor end = direction > 0 ? QColor(Qt::white) : QColor(Qt::black);
        if (ZEVContrast(end, background) >= kReadable)
            return end;
    }
    return best;
}

QColor ZEVBackgroundForBase(const QColor& background)
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    if (!background.isValid() || Luminance(base) >= 0.18 || Luminance(background) < 0.4)
        return background;
    const QColor hsl = background.toHsl();
    // Lightness 240 becomes 15.
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), 255 - hsl.lightness(), background.alpha()).toRgb();
}

QColor ZEVReadableOnBase(const QColor& colour)
{
    return ZEVReadableColor(colour, QApplication::palette().color(QPalette::Base));
}

void ZEVSetTextColor(QWidget* widget, const QColor& colour, bool onBase)
{
    if (!widget)
        return;
    // WindowText lies on what the parent paints, Text on the widget's own Base, so each is fitted
    // to its own background.
    const QWidget* behind = widget->parentWidget() ? widget->parentWidget() : widget;
    const QColor background = behind->palette().color(onBase ? QPalette::Base : QPalette::Window);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ZEVReadableColor(colour, background));
    palette.setColor(QPalette::Text, ZEVReadableColor(colour, palette.color(QPalette::Base)));
    widget->setPalette(palette);
}
