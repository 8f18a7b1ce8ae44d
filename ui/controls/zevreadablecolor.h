// Text colours that stay readable on the palette in use: a fixed colour (red for errors, blue
// for links, grey for excluded entries) becomes lighter on a dark background and darker on a
// light one, keeping its hue, until it stands out from it by at least 4.5:1.
#pragma once
#include <QColor>

class QWidget;

// The contrast ratio of two colours (1 to 21).
double ZEVContrast(const QColor& a, const QColor& b);
// The colour itself when readable on background, else the nearest readable variant of it.
QColor ZEVReadableColor(const QColor& colour, const QColor& background);
// A fixed light row or panel background made to suit the palette: on a dark base a light one
// has its lightness mirrored (the same hue, dark), so the palette's text stays readable on it.
QColor ZEVBackgroundForBase(const QColor& background);
// On the application palette's base (the background of lists, trees and edits).
QColor ZEVReadableOnBase(const QColor& colour);
// Gives a label or other widget this text colour, made readable on what its parent paints
// behind it (role Window, or Base for panels on the base colour).
void ZEVSetTextColor(QWidget* widget, const QColor& colour, bool onBase = false);
