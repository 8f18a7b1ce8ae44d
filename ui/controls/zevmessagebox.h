// The program's message box on Qt: the shared box (ShowMessageBox) of a program with windows.
// Titles "Warning", "Error", "Information", "Confirmation"; the buttons asked for, the first
// of Yes/OK the default. Queued answers (TZEVDialogQueue) are taken without opening the box.
#pragma once
#include "foundation/zevcommon.h"

#include <QString>

class QMessageBox;

class TZEVQtMessageBox : public IZEVMessageBox {
public:
    int Show(const QString& caption, const QString& text, int kind, int buttons) override;

    // The box as it would open (not shown); for the screenshots of tests.
    static QMessageBox* Create(const QString& caption, const QString& text, int kind, int buttons);
    // The title of a box of that kind that names none.
    static QString KindTitle(int kind);
};
