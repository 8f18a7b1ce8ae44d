// A list of equally sized pictures addressed by index, the way trees, buttons and image squares
// of the suite take their pictures.
#pragma once
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>

class QPainter;

class TZEVImageList : public QObject {
    Q_OBJECT
public:
    explicit TZEVImageList(int width, int height, QObject* parent = nullptr);

    QSize ImageSize() const { return FSize; }
    int Count() const { return int(FImages.size()); }
    // Appends the picture scaled to the list's size; returns its index (-1 for a null picture).
    int Add(const QPixmap& image);
    int Add(const QIcon& icon);
    // Cuts a horizontal strip into squares of the list's size and appends them; the count added.
    int AddStrip(const QPixmap& strip);
    // A null pixmap or icon for an index outside the list.
    QPixmap Pixmap(int index) const;
    QIcon Icon(int index) const;
    void Draw(QPainter& painter, int x, int y, int index, bool enabled = true) const;

private:
    QSize FSize;
    QList<QPixmap> FImages;
};
