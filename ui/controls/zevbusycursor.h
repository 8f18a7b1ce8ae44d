// The program's cursors: the hourglass around slow work on the GUI thread, and the hand cursor
// of clickable texts. Calls nest: each Begin/Show has its End/Restore, and the cursor that was
// there before the first comes back with the last. GUI thread only.
#pragma once
#include <QCursor>

void BeginBusyCursor();
void EndBusyCursor();
void ShowBusyCursor();
void RestoreCursor();
// Nesting depth of the hourglass (0: not shown).
int BusyCursorDepth();

// The hand cursor of the program (the system's pointing hand).
void InstallHandCursor();
QCursor HandCursor();

// Shows the hourglass for the life of the object.
class TZEVBusyCursor {
public:
    TZEVBusyCursor() { BeginBusyCursor(); }
    ~TZEVBusyCursor() { EndBusyCursor(); }
    TZEVBusyCursor(const TZEVBusyCursor&) = delete;
    TZEVBusyCursor& operator=(const TZEVBusyCursor&) = delete;
};
