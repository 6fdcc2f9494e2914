#!/usr/bin/env python3
"""A stand-in desktop notification service (org.freedesktop.Notifications)
on the session bus named by DBUS_SESSION_BUS_ADDRESS. Every Notify call is
appended to LOG as one JSON line {"id", "app", "replaces", "summary", "body"}.
Prints "ready" once the name is owned.

    fake_notifications.py LOG"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log, self.next = log, 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid, self.next = self.next, self.next + 1
        with open(self.log, "a") as f:
            f.write(json.dumps({"id": nid, "app": str(app), "replaces": int(replaces), "summary": str(summary),
                                "body": str(body)}, ensure_ascii=False) + "\n")
        return nid

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("zelk-e2e", "zelk", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (kept while the loop runs)
    Service(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
