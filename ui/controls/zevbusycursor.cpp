#include "zevbusycursor.h"

#include <QGuiApplication>

namespace {
int gDepth = 0;
Qt::CursorShape gHand = Qt::PointingHandCursor; // no QCursor before the application
} // namespace

void BeginBusyCursor()
{
    // The override cursor stack keeps the previous cursor.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ++gDepth;
}

void EndBusyCursor()
{
    if (gDepth == 0)
        return;
    --gDepth;
    QGuiApplication::restoreOverrideCursor();
}

void ShowBusyCursor()
{
    BeginBusyCursor();
}

void RestoreCursor()
{
    EndBusyCursor();
}

int BusyCursorDepth()
{
    return gDepth;
}

void InstallHandCursor()
{
    gHand = Qt::PointingHandCursor;
}

QCursor HandCursor()
{
    return QCursor(gHand);
}
