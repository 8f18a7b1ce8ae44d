// The program's message box on Qt: the shared box (ShowMessageBox) of a program with windows.
// Titles "Warning", "Error", "Information", "Confirmation"; the buttons asked for, the first
// of Yes/OK the default. Queued answers (TZEVDialogQueue) are taken without opening the box.
#pragma once
#include "foundation/zevcommon.h"

#include <QString>

class QMessageBox;
class QWidget;

class TZEVQtMessageBox : public IZEVMessageBox {
public:
    int Show(const QString& caption, const QString& text, int kind, int buttons) override;

    // The box as it would open (not shown), over parent (the active window when none); for the
    // screenshots of tests.
    static QMessageBox* Create(const QString& caption, const QString& text, int kind, int buttons,
                               QWidget* parent = nullptr);
    // The title of a box of that kind that names none.
    static QString KindTitle(int kind);
};

// ShowMessageBox over the window it is about: the box opens centred on parent's window, whatever
// window is active (none, when the question comes from a tray or a timer).
int ShowMessageBoxOver(QWidget* parent, const QString& text, int kind, int buttons = mbOK);

// While it lives, boxes opened on the GUI thread without a window of their own (ShowMessageBox,
// from code that knows no window) open over `window`: a window that hands a command to such code
// holds one around the call.
class TZEVBoxesOver {
public:
    explicit TZEVBoxesOver(QWidget* window);
    ~TZEVBoxesOver();
    TZEVBoxesOver(const TZEVBoxesOver&) = delete;
    TZEVBoxesOver& operator=(const TZEVBoxesOver&) = delete;

private:
    bool FActive;
};
