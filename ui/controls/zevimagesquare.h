// One picture of an image list centred in a square frame; optionally shows a press.
#pragma once
#include <QColor>
#include <QPointer>
#include <QWidget>

#include "zevimagelist.h"

class TZEVImageSquare : public QWidget
{
    Q_OBJECT
public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(QColor HiColor READ HiColor WRITE SetHiColor)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool ShowClick READ ShowClick WRITE SetShowClick)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QString Text READ Text WRITE SetText)

    explicit TZEVImageSquare(QWidget* parent = nullptr);

    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    QColor HiColor() const { return FHiColor; }
    void SetHiColor(const QColor& value);
    TZEVImageList* Images() const { return FImages; }
    // The list is shared, not owned; null is allowed and leaves just the background and border.
    void SetImages(TZEVImageList* value);
    int ImageIndex() const { return FImageIndex; }
    // Takes any number: the range is checked when painting, so the index may be set before the
    // list is.
    void SetImageIndex(int value);
    bool ShowClick() const { return FShowClick; }
    // Schedules no repaint; the mouse handlers and the next paint read the new value.
    void SetShowClick(bool value) { FShowClick = value; }
    QColor Color() const { return FColor; }
    void SetColor(const QColor& value);
    QString Text() const { return FText; }
    void SetText(const QString& value) { FText = value; }
    // True while a mouse button is held, whichever button it is and whether or not ShowClick is
    // on.
    bool Pressed() const { return FPressed; }

    QSize sizeHint() const override;

signals:
    void OnClick();

protected:
    // Called after the background fill and before the image, so an override can draw over the
    // former but lies under the latter.
    virtual void PaintBorder(class QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TBorderStyle FBorderStyle = bsSingle;
    QColor FHiColor;
    // Becomes null by itself when the list is deleted, which the null tests in sizeHint and
    // paintEvent rely on.
    QPointer<TZEVImageList> FImages;
    int FImageIndex = 0;
    bool FShowClick = false;
    QColor FColor;
    QString FText;
    bool FPressed = false;
};
