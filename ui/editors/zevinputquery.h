// The one-line question of the dialogs ("Directory", "Name:"): a modal dialog named
// "InputQuery" with the prompt, the edit "edtInputQuery" and OK / Cancel.
#pragma once
#include <QString>

class QWidget;

// True when closed with OK; value holds the answer then (its default on entry).
bool ZEVInputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);
