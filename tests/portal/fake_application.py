#!/usr/bin/python3
# A D-Bus activatable application, for the tests of D-Bus activation.
# Usage:
#
#   fake_application.py NAME LOG [mute]
#
# It owns NAME on the session bus of DBUS_SESSION_BUS_ADDRESS and serves
# org.freedesktop.Application on the object path that the name gives. Each
# call is logged to LOG as lines "key=value": the process id, the method,
# each URI, each platform-data entry, then "end". With "mute" it never
# replies. LOG.ready is created once the name is owned.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Application"

name, log_path = sys.argv[1:3]
mute = sys.argv[3:] == ["mute"]
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
held = []  # replies never sent


def log(method, uris, data):
    with open(log_path, "a") as f:
        f.write("pid=%d\nmethod=%s\n" % (os.getpid(), method))
        for uri in uris:
            f.write("uri=%s\n" % uri)
        for key, value in sorted(data.items()):
            f.write("data:%s=%s\n" % (key, value))
        f.write("end\n")


class Application(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature="asa{sv}", out_signature="",
                         async_callbacks=("reply", "error"))
    def Open(self, uris, data, reply, error):
        log("Open", uris, data)
        held.append(reply) if mute else reply()

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="",
                         async_callbacks=("reply", "error"))
    def Activate(self, data, reply, error):
        log("Activate", [], data)
        held.append(reply) if mute else reply()


app = Application(bus, "/" + name.replace(".", "/").replace("-", "_"))
owned = dbus.service.BusName(name, bus)
open(log_path + ".ready", "w").close()
GLib.MainLoop().run()
