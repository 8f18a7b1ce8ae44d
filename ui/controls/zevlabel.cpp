/*
 * Gives the label its hot look on enter and takes it back on leave, with FEntered marking that a
 * saved state is held. Clicks work apart from this: a left release inside an enabled label emits
 * OnClick.
 */
#include "zevlabel.h"

#include <QMouseEvent>

TZEVLabel::TZEVLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    FHotTrackColor = palette().color(QPalette::HighlightedText);
}

TZEVLabel::TZEVLabel(const QString& text, QWidget* parent)
    : TZEVLabel(parent)
{
    setText(text);
}

void TZEVLabel::enterEvent(QEnterEvent* event)
{
    if (FHotTrack && isEnabled()) {
        FEntered = true;
        FWasUnderlined = font().underline();
        // Saved before the calls below change it. Of the font just the underline flag is kept, as
        // nothing else in it is altered.
        FSavedPalette = palette();
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, FHotTrackColor);
        setPalette(pal);
    }
    QLabel::enterEvent(event);
}

void TZEVLabel::leaveEvent(QEvent* event)
{
    if (FHotTrack && FEntered) {
        FEntered = false;
        QFont f = font();
        f.setUnderline(FWasUnderlined);
        setFont(f);
        setPalette(FSavedPalette);
    }
    QLabel::leaveEvent(event);
}

void TZEVLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
        emit OnClick();
}
