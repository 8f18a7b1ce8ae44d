/*
 * Paints one image of a shared list over a filled square, with a three-pixel border, and reports
 * clicks. Setters store a value and schedule a repaint; SetImages also has the layout ask sizeHint
 * again. The mouse handlers keep FPressed, which swaps the border while ShowClick is on, and a
 * left release inside the widget emits OnClick.
 */
#include "zevimagesquare.h"

#include "zevimagelist.h"
#include "zevpanel.h"

#include <QMouseEvent>
#include <QPainter>

TZEVImageSquare::TZEVImageSquare(QWidget* parent)
    : QWidget(parent)
{
    FHiColor = palette().color(QPalette::Active, QPalette::Highlight);
    FColor = palette().color(QPalette::Base);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TZEVImageSquare::sizeHint() const
{
    QSize s(36, 36);
    // Leaves room for four pixels on each side of the image: a 32x32 image gives 40x40, while a
    // 16x16 one stays at the 36x36 minimum.
    if (FImages)
        s = s.expandedTo(FImages->ImageSize() + QSize(8, 8));
    return s;
}

void TZEVImageSquare::SetBorderStyle(TBorderStyle value)
{
    FBorderStyle = value;
    update();
}

void TZEVImageSquare::SetHiColor(const QColor& value)
{
    FHiColor = value;
    update();
}

void TZEVImageSquare::SetImages(TZEVImageList* value)
{
    FImages = value;
    updateGeometry();
    update();
}

void TZEVImageSquare::SetImageIndex(int value)
{
    FImageIndex = value;
    update();
}

void TZEVImageSquare::SetColor(const QColor& value)
{
    FColor = value;
    update();
}

void TZEVImageSquare::PaintBorder(QPainter& p)
{
    const QPalette& pal = palette();
    auto frame = [&](int inset, const QColor& topLeft, const QColor& bottomRight) {
        ZEVDrawFrame(p, rect(), inset, topLeft, bottomRight);
    };
    if (FPressed && FShowClick) {
        const QColor shadow = pal.color(QPalette::Shadow), light = pal.color(QPalette::Light);
        frame(0, shadow, shadow);
        frame(1, light, light);
        frame(2, shadow, shadow);
    } else if (FBorderStyle != bsSingle) {
        for (int i = 0; i < 3; ++i)
            frame(i, FHiColor, FHiColor);
    } else {
        frame(0, pal.color(QPalette::Button), pal.color(QPalette::Button));
        frame(1, pal.color(QPalette::Dark), pal.color(QPalette::Light));
        frame(2, pal.color(QPalette::Shadow), pal.color(QPalette::Button));
    }
}

void TZEVImageSquare::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), FColor);
    if (FBorderStyle == bsSingle || (FPressed && FShowClick))
        PaintBorder(p);
    // An index outside the list, or no list, leaves the square empty.
    if (FImages && FImageIndex >= 0 && FImageIndex < FImages->Count()) {
        const QSize is = FImages->ImageSize();
        FImages->Draw(p, (width() - is.width()) / 2, (height() - is.height()) / 2, FImageIndex, isEnabled());
    }
}

void TZEVImageSquare::mousePressEvent(QMouseEvent* event)
{
    FPressed = true;
    // repaint() draws at once, so the pressed frame shows even if the click's handler keeps the
    // event loop busy.
    if (FShowClick)
        repaint();
    QWidget::mousePressEvent(event);
}

void TZEVImageSquare::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before OnClick, so a slot sees Pressed() as false.
    FPressed = false;
    if (FShowClick)
        repaint();
    // Dragging off the widget before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit OnClick();
    QWidget::mouseReleaseEvent(event);
}
