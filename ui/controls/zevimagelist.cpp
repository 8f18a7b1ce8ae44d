/*
 * Stores pictures fitted to one common size and hands them out or draws them by index; a bad index
 * gives a null picture, so Draw paints nothing.
 */
#include "zevimagelist.h"

#include <QPainter>

TZEVImageList::TZEVImageList(int width, int height, QObject* parent) : QObject(parent), FSize(width, height) {}

int TZEVImageList::Add(const QPixmap& image)
{
    if (image.isNull())
        return -1;
    // The aspect ratio is kept, so a 32 by 16 picture in a 16 by 16 list is stored as 16 by 8.
    FImages.append(image.size() == FSize ? image
                                         : image.scaled(FSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return Count() - 1;
}

int TZEVImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    return Add(icon.pixmap(FSize));
}

int TZEVImageList::AddStrip(const QPixmap& strip)
{
    int added = 0;
    // Only whole pieces count: a strip 50 wide cut at 16 gives 3, and the last 2 pixels are
    // dropped.
    for (int x = 0; x + FSize.width() <= strip.width(); x += FSize.width()) {
        FImages.append(strip.copy(x, 0, FSize.width(), FSize.height()));
        ++added;
    }
    return added;
}

QPixmap TZEVImageList::Pixmap(int index) const
{
    return index >= 0 && index < Count() ? FImages.at(index) : QPixmap();
}

QIcon TZEVImageList::Icon(int index) const
{
    const QPixmap p = Pixmap(index);
    return p.isNull() ? QIcon() : QIcon(p);
}

void TZEVImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled) const
{
    const QPixmap p = Pixmap(index);
    if (p.isNull())
        return;
    if (enabled)
        painter.drawPixmap(x, y, p);
    else
        painter.drawPixmap(x, y, QIcon(p).pixmap(FSize, QIcon::Disabled));
}
