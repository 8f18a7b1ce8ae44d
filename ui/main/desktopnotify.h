// Notifications through the desktop's notification service, where no tray shows the balloons.
#pragma once
#include <QString>

class QDBusConnection;

// A notification through the desktop's notification service (freedesktop notifications on the
// session bus), sent without waiting for any answer; kind 0 information, 1 warning, 2 error.
// The text is plain: the service is first asked whether it reads the body as markup, and then
// gets the text escaped, so a profile or file name in it is shown as typed and nothing it names
// is loaded. False without a session bus.
bool SendDesktopNotification(const QString& application, const QString& title, const QString& text, int timeoutMs,
                             int kind);
// The same on the given bus.
bool SendDesktopNotification(const QDBusConnection& bus, const QString& application, const QString& title,
                             const QString& text, int timeoutMs, int kind);
// The body sent for a text: escaped when the service reads markup (or could not say).
QString DesktopNotificationBody(const QString& text, bool serviceReadsMarkup);
