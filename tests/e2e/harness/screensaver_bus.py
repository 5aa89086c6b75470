#!/usr/bin/env python3
"""A stand-in for the desktop's screen saver on a bus of the driver's own.

  screensaver_bus.py RECORD

Owns org.freedesktop.ScreenSaver on the session bus that
DBUS_SESSION_BUS_ADDRESS names and appends one line to RECORD for every
method call that reaches it, whatever its object path and interface:
"INTERFACE.MEMBER PATH SENDER". Inhibit is answered with a cookie and
UnInhibit with nothing, as a desktop's service answers them, so that a
program that calls them is not held up; GetActive with false; anything else
with an error. RECORD is made, empty, once the name is owned: the driver
waits for it to appear.
"""

import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"


def main():
    record = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    cookie = [0]

    def on_message(conn, msg):
        if msg.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        # Calls the bus itself is asked about reach this connection too
        # only when addressed to it; the bus's own interface is left to
        # dbus-python.
        if msg.get_interface() in ("org.freedesktop.DBus", "org.freedesktop.DBus.Peer"):
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        with open(record, "a") as f:
            f.write(f"{msg.get_interface()}.{msg.get_member()} {msg.get_path()} {msg.get_sender()}\n")
        member = msg.get_member()
        if member == "Inhibit":
            cookie[0] += 1
            reply = dbus.lowlevel.MethodReturnMessage(msg)
            reply.append(dbus.UInt32(cookie[0]))
        elif member == "UnInhibit":
            reply = dbus.lowlevel.MethodReturnMessage(msg)
        elif member == "GetActive":
            reply = dbus.lowlevel.MethodReturnMessage(msg)
            reply.append(dbus.Boolean(False))
        else:
            reply = dbus.lowlevel.ErrorMessage(msg, "org.freedesktop.DBus.Error.UnknownMethod", "not offered")
        conn.send_message(reply)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(on_message)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print(f"cannot own {NAME}", file=sys.stderr)
        return 1
    open(record, "w").close()
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
