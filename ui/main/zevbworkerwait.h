// Long steps of the views (folder listings, synchronisation scans) run on a worker thread while
// the GUI thread waits in an event loop. After a short grace time the modal "Please wait..."
// dialog appears; its Cancel raises the step's flag, which the work polls. Nothing of the work may
// touch widgets. GUI thread only.
#pragma once
#include <QString>
#include <atomic>
#include <functional>

class QWidget;

// Runs work(cancel) on a worker and returns when it has ended (also after a cancel: the work
// unwinds first). True when the step was not cancelled.
bool RunBehindProgress(QWidget* owner, const QString& info, const std::function<void(std::atomic<bool>&)>& work,
                       std::atomic<bool>* cancel = nullptr, int graceMs = 250);
// The dialog of the step running now (nullptr when none, or before it appears): tests press its
// Cancel through it.
QWidget* RunningProgressDialog();
// Work run on the worker before each step's own, given the step's cancel flag (tests hold a step
// with it until Cancel is pressed). Empty: none.
void SetBeforeStepWork(std::function<void(std::atomic<bool>&)> work);
