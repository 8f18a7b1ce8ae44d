// Notifications through the desktop's notification service, where no tray shows the balloons.
#pragma once
#include <QString>

// A notification through the desktop's notification service (freedesktop notifications on the
// session bus), sent without waiting for its answer; kind 0 information, 1 warning, 2 error.
// False without a session bus.
bool SendDesktopNotification(const QString& application, const QString& title, const QString& text, int timeoutMs,
                             int kind);
