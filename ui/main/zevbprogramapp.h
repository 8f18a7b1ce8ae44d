// What the desktop programs' main functions share: the application object that swallows
// exceptions reaching the event loop, SIGTERM/SIGINT turned into a call on the event loop, and
// the program's icon.
#pragma once
#include <QApplication>
#include <QIcon>
#include <functional>
#include <memory>

#include <QSocketNotifier>

class TZEVBApplication : public QApplication {
public:
    // Every label of the program shows plain text unless our code writes its markup.
    TZEVBApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Calls onStop from the event loop after SIGTERM or SIGINT; the notifier keeps it installed
// (nullptr when the signal pipe could not be made).
std::unique_ptr<QSocketNotifier> InstallStopSignals(std::function<void()> onStop);

// The program's icon in the sizes the desktop asks for: windows, window lists and the tray.
QIcon ProgramIcon();
// After a stop signal: every modal dialog and box that is open is answered as Cancel, and so is
// every one that opens from now on, so that the program can close as Exit closes it.
void CancelModalDialogs();
