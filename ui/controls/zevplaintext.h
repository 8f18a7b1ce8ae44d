// Text from outside the program (paths, entry names, log lines, server replies, process, account
// and profile names, mail headers) is shown as it stands. Qt's labels, message boxes and tooltips
// read a text that looks like markup as rich text: a file named "<img src=/dev/zero>" would be
// loaded as a picture on the GUI thread. So every label shows plain text: each window makes its
// labels plain with ZEVPlainTextLabels before it is shown, and only labels whose markup our own
// code writes are set with ZEVSetMarkup (outside parts escaped with toHtmlEscaped inside it).
#pragma once
#include <QString>

class QCoreApplication;
class QLabel;
class QObject;
class QWidget;

// root and every label under it show plain text, except the labels set with ZEVSetMarkup.
void ZEVPlainTextLabels(QWidget* root);
// From now on every label of the application, Qt's own included (the boxes its file dialog
// opens name files from the folder shown), is made plain when it is first polished, before it
// is laid out; not the labels set with ZEVSetMarkup nor the tooltip's. Window titles are shown
// as set, "[*]" included. Installed once.
void ZEVKeepLabelsPlain(QCoreApplication* app);
// A label made in code, plain from the start.
QLabel* ZEVNewLabel(QWidget* parent);
QLabel* ZEVNewLabel(const QString& text, QWidget* parent = nullptr);
// A label showing markup our code writes; any outside part in it must be escaped.
void ZEVSetMarkup(QLabel* label, const QString& markup);
// Whether a label was set with ZEVSetMarkup.
bool ZEVIsMarkupLabel(const QObject* label);
// The tooltip (or tray hint) that Qt shows exactly as text reads: a text Qt would take for markup
// is escaped inside a paragraph of our own that keeps its spaces and line breaks.
QString ZEVPlainToolTip(const QString& text);
