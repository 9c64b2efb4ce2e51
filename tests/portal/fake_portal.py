#!/usr/bin/python3
# A stand-in for the desktop portal's OpenURI interface, for the tests that
# need a portal which misbehaves on purpose. Usage:
#
#   fake_portal.py MODE_FILE LOG READY
#
# It owns org.freedesktop.portal.Desktop on the session bus of
# DBUS_SESSION_BUS_ADDRESS, says it is version 3, and answers OpenURI,
# OpenFile and OpenDirectory after the mode that MODE_FILE holds at the
# time of the call:
#   respond-N  the request's handle, then its Response signal with N
#   silent     the request's handle, and never a Response
#   mute       no reply to the call at all
#   refuse     an error reply, org.freedesktop.portal.Error.NotAllowed
#   leave      the request's handle, then it leaves the bus
#   forge-response  the request's handle, never a Response; but a second
#              connection, which is not the portal, sends the caller a
#              Response 0 on the request's path
#   forge-gone the request's handle, never a Response; but a second
#              connection, which is not the bus, sends the caller a
#              NameOwnerChanged that says the portal left
# Each call is logged to LOG as lines "key=value": the method, the URI or
# the path of the descriptor's file, every option. READY is created once
# the name is owned.
import os
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.OpenURI"

mode_path, log_path, ready_path = sys.argv[1:4]
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
held = []  # replies never sent, kept so that they are not answered by default
forgers = []  # the second connections, kept open while the caller waits


def log(lines):
    with open(log_path, "a") as f:
        for line in lines:
            f.write(line + "\n")


class Portal(dbus.service.Object):
    def request(self, method, target, options, sender, reply, error):
        with open(mode_path) as f:
            mode = f.read().strip()
        lines = ["method=" + method, "target=" + target]
        lines += ["option:%s=%s" % (k, v) for k, v in sorted(options.items())]
        lines.append("end")
        log(lines)
        if mode == "mute":
            held.append((reply, error))
            return
        if mode == "refuse":
            error(dbus.exceptions.DBusException(
                "not for you", name="org.freedesktop.portal.Error.NotAllowed"))
            return
        token = str(options.get("handle_token", "t"))
        handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        reply(dbus.ObjectPath(handle))
        if mode.startswith("respond-"):
            signal = dbus.lowlevel.SignalMessage(handle, "org.freedesktop.portal.Request",
                                                 "Response")
            signal.append(dbus.UInt32(int(mode[8:])), dbus.Dictionary({}, signature="sv"))
            bus.send_message(signal)
        elif mode == "leave":
            GLib.idle_add(loop.quit)
        elif mode.startswith("forge-"):
            other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
            if mode == "forge-response":
                signal = dbus.lowlevel.SignalMessage(handle, "org.freedesktop.portal.Request",
                                                     "Response")
                signal.append(dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))
            else:
                signal = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "NameOwnerChanged")
                signal.append(NAME, bus.get_unique_name(), "")
            signal.set_destination(sender)
            other.send_message(signal)
            other.flush()
            forgers.append(other)

    @dbus.service.method(IFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def OpenURI(self, parent, uri, options, sender, reply, error):
        self.request("OpenURI", str(uri), options, sender, reply, error)

    def fd_request(self, method, fd, options, sender, reply, error):
        n = fd.take()
        target = os.readlink("/proc/self/fd/%d" % n)
        os.close(n)
        self.request(method, target, options, sender, reply, error)

    @dbus.service.method(IFACE, in_signature="sha{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def OpenFile(self, parent, fd, options, sender, reply, error):
        self.fd_request("OpenFile", fd, options, sender, reply, error)

    @dbus.service.method(IFACE, in_signature="sha{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def OpenDirectory(self, parent, fd, options, sender, reply, error):
        self.fd_request("OpenDirectory", fd, options, sender, reply, error)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IFACE and prop == "version":
            return dbus.UInt32(3, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")


portal = Portal(bus, PATH)
name = dbus.service.BusName(NAME, bus)
open(ready_path, "w").close()
loop.run()
