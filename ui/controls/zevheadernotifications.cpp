/*
 * Builds message bars from Qt widgets and stacks them in a host panel whose fixed height is kept
 * by adding and subtracting the height of each bar. AddMessage creates a bar, installs this object
 * as event filter on its panel and label and appends it to FBars; clicks and keys come back
 * through eventFilter to MessageClick, while the close button goes to CloseClick. Both can end in
 * RemoveMessage, which defers deletion because it may run inside an event of the bar itself.
 * Images and ImageBase are read when a bar is created, so set them before AddMessage.
 */
#include "zevheadernotifications.h"

#include "zevbutton.h"
#include "zevimagesquare.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// Used for panel, icon and close button alike, so that the parts look like one surface.
const QColor BarColour(254, 254, 225);

} // namespace

TZEVHeaderNotifications::TZEVHeaderNotifications(QWidget* hostPanel, QObject* parent) : QObject(parent), FHost(hostPanel)
{
    if (!FHost)
        return;
    if (!FHost->layout()) {
        auto* layout = new QVBoxLayout(FHost);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // AddMessage adds to the current height, so the sum has to start at 0.
    FHost->setFixedHeight(0);
    FHost->hide();
}

TZEVHeaderNotifications::~TZEVHeaderNotifications()
{
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
        Clear();
    } catch (...) {
    }
}

QString TZEVHeaderNotifications::AddMessage(const QString& caption, int level, const QString& id,
                                            TZEVHeaderMessageOptions::TClick onClick, bool removeOnClick,
                                            bool showClose)
{
    auto* bar = new TZEVHeaderMessageOptions();
    bar->Id = id.isEmpty() ? QString::fromLatin1(GenerateID("HM", QString())) : id;
    bar->OnClick = std::move(onClick);
    bar->RemoveOnClick = removeOnClick;
    bar->ShowClose = showClose;

    bar->Panel = new QFrame(FHost);
    bar->Panel->setObjectName(QStringLiteral("pnlMessage_") + bar->Id);
    bar->Panel->setFrameShape(QFrame::StyledPanel);
    bar->Panel->setLineWidth(1);
    bar->Panel->setAutoFillBackground(true);
    QPalette palette = bar->Panel->palette();
    palette.setColor(QPalette::Window, BarColour);
    palette.setColor(QPalette::WindowText, Qt::black);
    bar->Panel->setPalette(palette);
    bar->Panel->setCursor(Qt::PointingHandCursor);
    // Enter or Space on the focused bar acts as a click.
    bar->Panel->setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(bar->Panel);
    row->setContentsMargins(4, 1, 3, 1);
    row->setSpacing(4);

    bar->Icon = new TZEVImageSquare(bar->Panel);
    bar->Icon->setFixedSize(16, 16);
    bar->Icon->SetColor(BarColour);
    bar->Icon->SetHiColor(BarColour);
    bar->Icon->SetBorderStyle(TZEVImageSquare::bsNone);
    bar->Icon->SetImages(Images);
    // Levels 0 to 2 pick neighbouring images: with ImageBase 10, level 2 gives 12, while 7 or -1
    // gives 10.
    bar->Icon->SetImageIndex(ImageBase + (level >= 0 && level <= 2 ? level : 0));
    row->addWidget(bar->Icon);

    bar->TextLabel = ZEVNewLabel(caption, bar->Panel);
    QFont bold = bar->TextLabel->font();
    bold.setBold(true);
    bar->TextLabel->setFont(bold);
    row->addWidget(bar->TextLabel, 1);

    if (showClose) {
        bar->CloseButton = new TZEVButton(QStringLiteral("X"), bar->Panel);
        bar->CloseButton->setFixedSize(16, 16);
        bar->CloseButton->setFont(bold);
        bar->CloseButton->SetColorFace(BarColour);
        bar->CloseButton->SetColorGrad(BarColour);
        bar->CloseButton->SetColor(TZEVButton::ciDark, BarColour);
        bar->CloseButton->SetColor(TZEVButton::ciLight, BarColour);
        bar->CloseButton->SetColorText(Qt::black);
        bar->CloseButton->setToolTip(ZEVTranslate("Close"));
        row->addWidget(bar->CloseButton, 0, Qt::AlignTop | Qt::AlignRight);
        QPointer<TZEVButton> button = bar->CloseButton;
        connect(bar->CloseButton, &QAbstractButton::clicked, this, [this, button] {
            if (button)
                CloseClick(button);
        });
    }
    // 22 pixels unless the text needs more.
    bar->Panel->setFixedHeight(qMax(BarHeight, bar->TextLabel->sizeHint().height() + 4));
    // Both are watched, as a click on the text reaches the label first.
    bar->Panel->installEventFilter(this);
    bar->TextLabel->installEventFilter(this);

    FBars.append(bar);
    if (FHost) {
        FHost->layout()->addWidget(bar->Panel);
        FHost->setFixedHeight(FHost->height() + bar->Panel->height());
        FHost->show();
    }
    bar->Panel->show();
    return bar->Id;
}

void TZEVHeaderNotifications::RemoveMessage(TZEVHeaderMessageOptions* bar)
{
    // removeOne compares pointers only, so a bar already taken out is not touched and its height
    // is not subtracted twice.
    if (!bar || !FBars.removeOne(bar))
        return;
    if (FHost)
        FHost->setFixedHeight(qMax(0, FHost->height() - bar->Panel->height()));
    bar->Panel->removeEventFilter(this);
    bar->TextLabel->removeEventFilter(this);
    bar->Panel->hide();
    bar->Panel->deleteLater();
    bar->deleteLater();
}

void TZEVHeaderNotifications::RemoveMessageById(const QString& id)
{
    RemoveMessage(FindById(id));
}

void TZEVHeaderNotifications::Clear()
{
    // Ends because each call takes the last bar out of FBars.
    while (!FBars.isEmpty())
        RemoveMessage(FBars.last());
}

TZEVHeaderMessageOptions* TZEVHeaderNotifications::FindById(const QString& id) const
{
    for (TZEVHeaderMessageOptions* bar : FBars)
        if (bar->Id.compare(id, Qt::CaseInsensitive) == 0)
            return bar;
    return nullptr;
}

TZEVHeaderMessageOptions* TZEVHeaderNotifications::FindByControl(const QObject* control) const
{
    if (!control)
        return nullptr;
    for (TZEVHeaderMessageOptions* bar : FBars)
        if (control == bar->Panel || control == bar->TextLabel || (bar->CloseButton && control == bar->CloseButton))
            return bar;
    return nullptr;
}

void TZEVHeaderNotifications::MessageClick(QObject* control)
{
    // The action may remove the bar itself. RemoveMessage defers the deletion, so the pointer can
    // outlive that, and FBars.contains tells whether the bar is still listed; the QPointer covers
    // a bar already destroyed.
    QPointer<TZEVHeaderMessageOptions> bar = FindByControl(control);
    if (!bar)
        return;
    if (bar->OnClick)
        bar->OnClick(bar);
    if (bar && bar->RemoveOnClick && FBars.contains(bar.data()))
        RemoveMessage(bar);
}

// Closing a bar does not run its OnClick.
void TZEVHeaderNotifications::CloseClick(QObject* control)
{
    RemoveMessage(FindByControl(control));
}

bool TZEVHeaderNotifications::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && FindByControl(watched)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            MessageClick(watched);
            return true;
        }
    }
    // Returning true ends the event here. A release passed on by the label would otherwise reach
    // the panel, which is watched too, and run the action a second time.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && FindByControl(watched)) {
        MessageClick(watched);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
