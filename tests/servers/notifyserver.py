#!/usr/bin/python3
# A desktop notification service on the session bus at argv[1]: every Notify call is appended to
# the file argv[2] as one JSON line. argv[3], when given, lists the capabilities the service
# answers (comma-separated); without it GetCapabilities fails. Prints "1" once the service name is
# taken.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

address, record = sys.argv[1], sys.argv[2]
capabilities = sys.argv[3].split(",") if len(sys.argv) > 3 else None
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)


class Notifications(dbus.service.Object):
    def __init__(self):
        self.count = 0
        name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        super().__init__(name, "/org/freedesktop/Notifications")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.count += 1
        with open(record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app": str(app), "icon": str(icon), "summary": str(summary), "body": str(body),
                                "urgency": int(hints.get("urgency", -1)), "timeout": int(timeout)}) + "\n")
        return dbus.UInt32(self.count)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        if capabilities is None:
            raise dbus.exceptions.DBusException("no capabilities here",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        return dbus.Array(capabilities, signature="s")


service = Notifications()
print("1", flush=True)
GLib.MainLoop().run()
