// The main program's start: one instance per program file and user. A later start hands its
// parameters to the running instance and ends; the first builds the main window.
#pragma once
#include "frmmain.h"

#include <QStringList>

namespace zevb::platform {
class TInstanceListener;
}

// What the start decided.
struct TZEVBStartResult {
    TfrmMain* Window = nullptr; // the main window, when this process is the instance
    int ExitCode = 0;           // when it is not: 0 handed over, 1 the hand-over failed
};

// Installs the program's message box and registry store, then either hands the parameters to
// the running instance or makes the main window and starts it. Needs a QApplication.
TZEVBStartResult StartMainProgram(const TZEVBStartOptions& options);

// The program: a QApplication, StartMainProgram, the event loop until the window is gone.
// SIGTERM and SIGINT close the window as Exit does.
int ZevBackupMain(int argc, char** argv);
