/*
 * Lets the user choose one of four window layouts from small drawn pictures. WorkspacePicture
 * paints a layout from the fractions that Parts returns, and the constructor puts one such picture
 * on each label. The radio buttons hold the choice: SetLayout and the event filter check them, and
 * Layout reads them. Execute ties this together for callers.
 */
#include "frmworkspace.h"

#include "ui_frmworkspace.h"
#include "zevplaintext.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

using namespace zvbdefs;

namespace {

// Parts of a layout picture in fractions of the client area: profiles, items, archives, archive
// content.
struct TPart {
    // Left, top, width and height, each from 0 to 1 of the client area.
    QRectF Rect;
    QColor Colour;
};

// The four rectangles of a layout cover the client area without gaps or overlaps, which a changed
// fraction must preserve. Side by side, for example, has widths of 0.3, 0.3 and 0.4, and the last
// column is split into heights of 0.45 and 0.55. The default case serves the full layout and any
// unknown value.
QList<TPart> Parts(TZEVBLayout layout)
{
    const QColor profiles(115, 145, 195), items(236, 242, 249), archives(217, 230, 242), content(255, 255, 255);
    switch (layout) {
    case layoutSideBySide:
        return {{QRectF(0, 0, 0.3, 1), profiles},
                {QRectF(0.3, 0, 0.3, 1), items},
                {QRectF(0.6, 0, 0.4, 0.45), archives},
                {QRectF(0.6, 0.45, 0.4, 0.55), content}};
    case layoutColumn:
        return {{QRectF(0, 0, 1, 0.5), profiles}, {QRectF(0, 0.5, 0.88, 0.5), items},
                {QRectF(0.88, 0.5, 0.12, 0.25), archives}, {QRectF(0.88, 0.75, 0.12, 0.25), content}};
    case layoutTabbed:
        return {{QRectF(0, 0, 0.35, 1), profiles}, {QRectF(0.35, 0, 0.53, 1), items},
                {QRectF(0.88, 0, 0.12, 0.5), archives}, {QRectF(0.88, 0.5, 0.12, 0.5), content}};
    default:
        return {{QRectF(0, 0, 0.35, 0.65), profiles},
                {QRectF(0, 0.65, 0.35, 0.35), archives},
                {QRectF(0.35, 0, 0.65, 0.65), items},
                {QRectF(0.35, 0.65, 0.65, 0.35), content}};
    }
}

} // namespace

QPixmap WorkspacePicture(TZEVBLayout layout, const QSize& size)
{
    QPixmap picture(size);
    picture.fill(QColor(240, 240, 240));
    QPainter painter(&picture);
    // Title and tool bar strip, then the parts.
    const QRectF window(2, 2, size.width() - 5, size.height() - 5);
    painter.fillRect(QRectF(window.left(), window.top(), window.width(), 8), QColor(26, 51, 77));
    // The strip is 8 high and the parts start at 10, leaving a gap of 2.
    const QRectF client(window.left(), window.top() + 10, window.width(), window.height() - 10);
    painter.setPen(QColor(58, 114, 173));
    for (const TPart& part : Parts(layout)) {
        // Scales the fractions to pixels. In a picture of 160 by 120 the client area starts at (2,
        // 12) and measures 155 by 105, so the items of the full layout start at 2 + 0.35 * 155 =
        // 56.25 and are 100.75 wide and 68.25 high.
        const QRectF r(client.left() + part.Rect.left() * client.width(),
                       client.top() + part.Rect.top() * client.height(), part.Rect.width() * client.width(),
                       part.Rect.height() * client.height());
        painter.fillRect(r, part.Colour);
        // An outline drawn with a one-pixel pen reaches one pixel past the width and height, so
        // both are reduced to keep it within the part.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        // A dark caption bar, drawn after the fill and set in by 1 to spare the outline at the top
        // and sides.
        painter.fillRect(QRectF(r.left() + 1, r.top() + 1, r.width() - 2, 4), QColor(13, 26, 39));
    }
    painter.setPen(Qt::black);
    // Drawn last, so that the parts do not cover the window's frame.
    painter.drawRect(window);
    return picture;
}

TfrmWorkspace::TfrmWorkspace(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmWorkspace)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmWorkspace"));
    // Eight font heights but at least 120, in the ratio 4:3: a font height of 20 gives 160 by 120.
    const int side = qMax(120, fontMetrics().height() * 8);
    const QSize size(side, side * 3 / 4);
    const std::pair<QLabel*, TZEVBLayout> pictures[] = {{ui->imgFull, layoutFull},
                                                        {ui->imgSideBySide, layoutSideBySide},
                                                        {ui->imgColumn, layoutColumn},
                                                        {ui->imgTabbed, layoutTabbed}};
    for (const auto& [label, layout] : pictures) {
        label->setPixmap(WorkspacePicture(layout, size));
        label->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so the presses are caught in eventFilter.
        label->installEventFilter(this);
    }
    SetLayout(layoutFull);
}

TfrmWorkspace::~TfrmWorkspace()
{
    delete ui;
}

void TfrmWorkspace::SetLayout(TZEVBLayout layout)
{
    switch (layout) {
    case layoutSideBySide:
        ui->rbSideBySide->setChecked(true);
        break;
    case layoutColumn:
        ui->rbColumn->setChecked(true);
        break;
    case layoutTabbed:
        ui->rbTabbed->setChecked(true);
        break;
    default:
        ui->rbFull->setChecked(true);
        break;
    }
}

TZEVBLayout TfrmWorkspace::Layout() const
{
    if (ui->rbSideBySide->isChecked())
        return layoutSideBySide;
    if (ui->rbColumn->isChecked())
        return layoutColumn;
    if (ui->rbTabbed->isChecked())
        return layoutTabbed;
    // Also the answer when no button is checked.
    return layoutFull;
}

bool TfrmWorkspace::Execute(QWidget* parent, TZEVBLayout& layout)
{
    TfrmWorkspace dialog(parent);
    dialog.SetLayout(layout);
    // On cancel the caller's layout is left as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    layout = dialog.Layout();
    return true;
}

bool TfrmWorkspace::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ui->imgFull)
            ui->rbFull->setChecked(true);
        else if (watched == ui->imgSideBySide)
            ui->rbSideBySide->setChecked(true);
        else if (watched == ui->imgColumn)
            ui->rbColumn->setChecked(true);
        else if (watched == ui->imgTabbed)
            ui->rbTabbed->setChecked(true);
    }
    // The press is not swallowed here: the base class decides, and the label still gets its event.
    // A press of any mouse button selects.
    return QDialog::eventFilter(watched, event);
}
