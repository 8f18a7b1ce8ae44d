// Label used as a link: under the mouse it underlines itself and takes the hot-track colour.
#pragma once
#include <QColor>
#include <QLabel>

class TZEVLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(bool HotTrack READ HotTrack WRITE SetHotTrack)
    Q_PROPERTY(QColor HotTrackColor READ HotTrackColor WRITE SetHotTrackColor)
public:
    explicit TZEVLabel(QWidget* parent = nullptr);
    explicit TZEVLabel(const QString& text, QWidget* parent = nullptr);

    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool value) { FHotTrack = value; }
    QColor HotTrackColor() const { return FHotTrackColor; }
    // Read by the next enterEvent; a label already under the mouse keeps the colour it has.
    void SetHotTrackColor(const QColor& value) { FHotTrackColor = value; }

signals:
    // Emitted for a left release inside an enabled label, with HotTrack on or off.
    void OnClick();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool FHotTrack = false;
    QColor FHotTrackColor;
    // Set while the hot look is applied; FWasUnderlined and FSavedPalette are meaningful just in
    // that time.
    bool FEntered = false;
    bool FWasUnderlined = false;
    QPalette FSavedPalette;
};
