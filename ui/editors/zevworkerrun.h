// Long work of the dialogs (FTP listings and transfers, file searches) runs on a thread of its
// own while the GUI thread keeps serving events. GUI thread only.
#pragma once
#include <functional>

// Runs work on a new thread and returns when it has ended; meanwhile a local event loop runs, so
// the windows stay responsive (the caller disables what must not be touched). work must not touch
// widgets: it hands results back through queued calls or after the return.
void RunOffGuiThread(const std::function<void()>& work);
