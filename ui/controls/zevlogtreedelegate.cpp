/*
 * Adjusts the style option of each log line before the base delegate paints it. The base class
 * fills the option from the model first, then the model's own roles override icon, text colour and
 * font.
 */
#include "zevlogtreedelegate.h"
#include "zevreadablecolor.h"

#include "foundation/zevapplog.h"
#include "zevbdatamodule.h"

#include <QPalette>

void TZEVLogTreeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const int image = index.data(TZEVLogTreeModel::ImageIndexRole).toInt();
    // A negative index means no image; without a data module the line is drawn without one too.
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance(); dm && image >= 0) {
        option->icon = dm->ImageListMessages()->Icon(image);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = dm->ImageListMessages()->ImageSize();
    }
    if (option->state & QStyle::State_Selected)
        return;
    QColor colour;
    switch (TZEVLogTextColour(index.data(TZEVLogTreeModel::TextColourRole).toInt())) {
    case lcRed: colour = Qt::red; break;
    case lcBlue: colour = Qt::blue; break;
    case lcGrey: colour = option->palette.color(QPalette::Disabled, QPalette::Text); break;
    case lcTeal: colour = QColor(0, 128, 128); break;
    case lcCustom: {
        const uint rgb = index.data(TZEVLogTreeModel::ColourRole).toUInt();
        // QColor(QRgb) ignores the alpha byte, so a value such as 0x00FF0000 still gives opaque
        // red.
        colour = QColor(QRgb(rgb));
        break;
    }
    default: break;
    }
    // A colour value with no case above leaves colour invalid, and the palette's own text colour
    // stays.
    if (colour.isValid())
        option->palette.setColor(QPalette::Text, ZEVReadableColor(colour, option->palette.color(QPalette::Base)));
    if (index.data(TZEVLogTreeModel::BoldRole).toBool())
        option->font.setBold(true);
}
