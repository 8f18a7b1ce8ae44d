/*
 * Builds a frameless window that stays on top, with the program picture above a status line, and
 * centres it on the primary screen. SetStatus changes the line while the program starts, and
 * Status reads it back.
 */
#include "frmsplash.h"

#include "frmabout.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    FPicture = ZEVNewLabel(this);
    FPicture->setObjectName(QStringLiteral("imgSplash"));
    const int em = fontMetrics().height();
    const TZEVApplicationInfo* info = GlobalAppInfo();
    // The picture is sized in font heights, so it grows with the display font: a height of 16
    // gives 448 by 160 pixels.
    FPicture->setPixmap(ProgramPicture(QSize(em * 28, em * 10), info ? info->GetDisplayName() : AppProductName()));
    layout->addWidget(FPicture);
    FStatus = ZEVNewLabel(ZEVTranslate("Initializing..."), this);
    FStatus->setObjectName(QStringLiteral("lblStatus"));
    FStatus->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(FStatus);
    adjustSize();
    // The centring uses rect(), so it has to follow adjustSize().
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmSplash::SetStatus(const QString& text)
{
    FStatus->setText(text);
    // repaint() draws the label at once, without waiting for the event loop, which a busy start
    // may not reach for a while.
    FStatus->repaint();
}

QString TfrmSplash::Status() const
{
    return FStatus->text();
}
