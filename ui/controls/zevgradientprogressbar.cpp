/*
 * Paints a progress bar by hand: background, gradient fill, frame, then the centred caption. The
 * setters store their values and call update(), and Caption() builds the text afresh for both
 * painting and the size hint.
 */
#include "zevgradientprogressbar.h"

#include <QLinearGradient>
#include <QPainter>

TZEVGradientProgressBar::TZEVGradientProgressBar(QWidget* parent)
    : QProgressBar(parent), FFrom(0x9C, 0xC3, 0xE6), FTo(0x3A, 0x7B, 0xC8)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
}

void TZEVGradientProgressBar::SetColours(const QColor& from, const QColor& to)
{
    FFrom = from;
    FTo = to;
    update();
}

void TZEVGradientProgressBar::SetCaptionFormat(const QString& format)
{
    FFormat = format;
    update();
}

QString TZEVGradientProgressBar::Caption() const
{
    if (FFormat.isEmpty())
        return QString();
    QString text = FFormat;
    // The number goes in before the doubled percent signs are reduced: at value 40, "Done %d%%"
    // becomes "Done 40%%" and then "Done 40%". The raw value is inserted, which is a percentage
    // only while the range is 0 to 100.
    text.replace(QLatin1String("%d"), QString::number(value()));
    text.replace(QLatin1String("%%"), QLatin1String("%"));
    return text;
}

QSize TZEVGradientProgressBar::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(Caption()) + 2 * fm.height(), fm.height() + 8);
}

QSize TZEVGradientProgressBar::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.height() * 4, fm.height() + 8);
}

void TZEVGradientProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // drawRect with a one-pixel pen reaches one pixel past the given size, so the frame is made
    // smaller to stay inside the widget.
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), palette().base());
    const int span = maximum() - minimum();
    // The 64-bit product avoids overflow with large ranges. Width 202 at 25 of 0 to 100 gives 200
    // * 25 / 100 = 50 pixels. An empty range gives 0, and a value below the minimum, as after
    // reset(), draws no bar.
    const int done = span > 0 ? int(int64_t(rect().width() - 2) * (value() - minimum()) / span) : 0;
    if (done > 0) {
        const QRect bar(1, 1, done, rect().height() - 2);
        QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
        gradient.setColorAt(0, FFrom);
        gradient.setColorAt(1, FTo);
        painter.fillRect(bar, gradient);
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    const QString caption = Caption();
    if (!caption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, caption);
    }
}
