// Enabling of edit-like controls with the suite's colours.
#pragma once
#include <QColor>

class QWidget;

// Enables or disables an edit-like control (line edits, combo boxes, date edits, lists, text
// edits, button edits) and colours it: enabled with `color` and `fontColor` (the window and
// window-text colours when invalid), disabled with the button-face colour and grey text. Any
// other control only changes its enabled state; nullptr is ignored.
void SetControlEnabled(QWidget* control, bool enabled, const QColor& color = QColor(),
                       const QColor& fontColor = QColor());
