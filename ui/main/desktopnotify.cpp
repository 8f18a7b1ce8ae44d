/*
 * Posts a desktop notification over D-Bus in two asynchronous steps. The first call asks the
 * service for its capabilities; the handler of that reply escapes the body or leaves it plain and
 * sends the Notify call. The short overload only supplies the session bus. True means that the
 * question was put on a connected bus, not that a notification appeared, and the second step needs
 * a running event loop.
 */
#include "desktopnotify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

QString DesktopNotificationBody(const QString& text, bool serviceReadsMarkup)
{
    return serviceReadsMarkup ? text.toHtmlEscaped() : text;
}

bool SendDesktopNotification(const QString& application, const QString& title, const QString& text, int timeoutMs,
                             int kind)
{
    return SendDesktopNotification(QDBusConnection::sessionBus(), application, title, text, timeoutMs, kind);
}

bool SendDesktopNotification(const QDBusConnection& bus, const QString& application, const QString& title,
                             const QString& text, int timeoutMs, int kind)
{
    if (!bus.isConnected())
        return false;
    // A service with "body-markup" reads the body as markup (pictures included); one without it
    // shows the body as it stands. Both answers come back on the event loop, never waited for.
    const QDBusPendingCall asked = bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")), 5000);
    // The watcher has no parent, so its own handler releases it with deleteLater. It is also the
    // connection's context object.
    auto* watcher = new QDBusPendingCallWatcher(asked);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [bus, application, title, text, timeoutMs, kind](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *w;
                         // An error, a timeout after 5000 ms included, counts as markup being
                         // read, so the body is then escaped.
                         const bool markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
                         QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                                            QStringLiteral("Notify"));
                         const QString icon = kind == 2   ? QStringLiteral("dialog-error")
                                              : kind == 1 ? QStringLiteral("dialog-warning")
                                                          : QStringLiteral("dialog-information");
                         QVariantMap hints;
                         // The urgency hint has to travel as a D-Bus byte, hence uchar: kind 2
                         // gives 2, other kinds give 1.
                         hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(kind == 2 ? 2 : 1)));
                         // Order and types form the call's signature: uint 0 replaces no earlier
                         // notification, and the empty list offers no actions.
                         call << application << uint(0) << icon << title << DesktopNotificationBody(text, markup)
                              << QStringList() << hints << int(timeoutMs);
                         QDBusConnection(bus).send(call);
                     });
    return true;
}
