/*
 * Sets a control's enabled state and, for edit-like widgets, writes matching text and background
 * colours into its palette.
 */
#include "zevenable.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

void SetControlEnabled(QWidget* control, bool enabled, const QColor& color, const QColor& fontColor)
{
    if (!control)
        return;
    control->setEnabled(enabled);
    // QPlainTextEdit does not derive from QTextEdit and so needs its own test. Derived classes
    // match as well: a QDateEdit passes as a QAbstractSpinBox.
    const bool editLike = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)
        || qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QAbstractItemView*>(control)
        || qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control);
    if (!editLike)
        return;
    // Default colours come from the application palette, because the control's own may still hold
    // those set by an earlier call. Disabling and enabling again therefore does not carry the grey
    // over.
    const QPalette app = QApplication::palette();
    QColor base, text;
    if (enabled) {
        base = color.isValid() ? color : app.color(QPalette::Active, QPalette::Base);
        text = fontColor.isValid() ? fontColor : app.color(QPalette::Active, QPalette::Text);
    } else {
        base = app.color(QPalette::Active, QPalette::Button);
        text = app.color(QPalette::Disabled, QPalette::Text);
    }
    QPalette pal = control->palette();
    // Every group, so the colours hold whichever state the widget paints.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, base);
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::ButtonText, text);
    }
    control->setPalette(pal);
}
