#!/usr/bin/python3
# A desktop notification service on the session bus at argv[1]: every Notify call is appended to
# the file argv[2] as one JSON line. Prints "1" once the service name is taken.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

address, record = sys.argv[1], sys.argv[2]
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


service = Notifications()
print("1", flush=True)
GLib.MainLoop().run()
