// What the desktop programs' main functions share: the application object that swallows
// exceptions reaching the event loop, and SIGTERM/SIGINT turned into a call on the event loop.
#pragma once
#include <QApplication>
#include <functional>
#include <memory>

#include <QSocketNotifier>

class TZEVBApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Calls onStop from the event loop after SIGTERM or SIGINT; the notifier keeps it installed
// (nullptr when the signal pipe could not be made).
std::unique_ptr<QSocketNotifier> InstallStopSignals(std::function<void()> onStop);
