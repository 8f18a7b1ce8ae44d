/*
 * Counts down in a modal dialog and ends with 1 at zero or on the "now" button, and with 2 on
 * cancel. Run creates the dialog and calls Execute, which goes through Prepare to set the texts
 * and start the one-second timer; Tick then does the counting.
 */
#include "frmtimer.h"
#include "zevreadablecolor.h"

#include "ui_frmtimer.h"
#include "zevplaintext.h"

#include <QStyle>

TfrmTimer::TfrmTimer(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), FUi(new Ui::TfrmTimer)
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    ZEVSetTextColor(FUi->lblCounter, Qt::red, true);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    FUi->imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TfrmTimer::Tick);
    connect(FUi->btnNow, &QPushButton::clicked, this, [this] {
        // Stopped first, so that no later tick calls done() a second time.
        FTimer.stop();
        done(1);
    });
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] {
        FTimer.stop();
        done(2);
    });
}

TfrmTimer::~TfrmTimer() = default;

void TfrmTimer::Prepare(const QString& caption, const QString& message, int seconds)
{
    setWindowTitle(caption);
    FUi->lblMessage->setText(message);
    FCount = seconds;
    // Shows the full number during the first second, before any tick.
    ShowCount();
    FTimer.start();
}

int TfrmTimer::Execute(const QString& caption, const QString& message, int seconds)
{
    Prepare(caption, message, seconds);
    // The size depends on the message, so it is settled before centring.
    adjustSize();
    if (QWidget* owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
    return exec();
}

void TfrmTimer::Tick()
{
    // A start at 3 shows 2, 1 and 0 and ends on the third tick. A start at 0 stays at 0 and ends
    // on the first.
    if (FCount > 0)
        --FCount;
    ShowCount();
    if (FCount == 0) {
        FTimer.stop();
        done(1);
    }
}

void TfrmTimer::ShowCount()
{
    FUi->lblCounter->setText(QString::number(FCount) + tr(" seconds remaining"));
}

int TfrmTimer::Run(QWidget* parent, const QString& caption, const QString& message, int seconds)
{
    TfrmTimer dialog(parent);
    return dialog.Execute(caption, message, seconds);
}
