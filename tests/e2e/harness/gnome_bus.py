#!/usr/bin/env python3
"""The GNOME backend's D-Bus calls, for the end-to-end driver.

The driver starts this with the session and system bus addresses of its own
GNOME Shell in the environment and talks to it in lines: one request on
descriptor 3, one answer on standard output, "ok" or "ok VALUE" when the
call went through, "error WHY" when it did not.

  await BUS NAME SECONDS   wait until NAME has an owner on BUS (session, system)
  start                    a remote-desktop session over the first monitor
  eval CODE                CODE run in GNOME Shell; VALUE is its JSON
  motion X Y               the pointer to (X, Y) of the monitor
  button CODE 1|0          a pointer button (evdev code) pressed or released
  scroll AXIS STEPS        wheel clicks on AXIS (0 vertical, 1 horizontal)
  key KEYSYM 1|0           a key, by X keysym, pressed or released
  shot X Y W H FILE        that area of the screen as PNG into FILE
"""

import os
import sys
import time

import dbus

SHELL = "org.gnome.Shell"
RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"
PROPS = "org.freedesktop.DBus.Properties"


class Session:
    def __init__(self):
        self.buses = {"session": dbus.SessionBus(), "system": dbus.SystemBus()}
        self.bus = self.buses["session"]
        self.rd = None
        self.stream = None

    def await_name(self, which, name, seconds):
        bus = self.buses[which]
        give_up = time.monotonic() + float(seconds)
        while not bus.name_has_owner(name):
            if time.monotonic() > give_up:
                raise RuntimeError(f"{name} did not appear on the {which} bus")
            time.sleep(0.02)

    def start(self):
        # Mutter takes input from a remote-desktop session only once a
        # screen-cast session linked to it records a monitor: absolute
        # positions are in that stream's coordinates.
        config = self.bus.get_object("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig")
        state = config.GetCurrentState(dbus_interface="org.gnome.Mutter.DisplayConfig")
        connector = str(state[1][0][0][0])
        rd = self.bus.get_object(RD, "/org/gnome/Mutter/RemoteDesktop")
        path = rd.CreateSession(dbus_interface=RD)
        self.rd = self.bus.get_object(RD, path)
        sid = self.rd.Get(RD + ".Session", "SessionId", dbus_interface=PROPS)
        sc = self.bus.get_object(SC, "/org/gnome/Mutter/ScreenCast")
        sc_path = sc.CreateSession({"remote-desktop-session-id": sid}, dbus_interface=SC)
        sc_session = self.bus.get_object(SC, sc_path)
        self.stream = sc_session.RecordMonitor(connector, {}, dbus_interface=SC + ".Session")
        self.rd.Start(dbus_interface=RD + ".Session")
        return connector

    def input(self, method, *args):
        if self.rd is None:
            raise RuntimeError("no remote-desktop session started")
        getattr(self.rd, method)(*args, dbus_interface=RD + ".Session")

    def eval(self, code):
        shell = self.bus.get_object(SHELL, "/org/gnome/Shell")
        ok, value = shell.Eval(code, dbus_interface=SHELL)
        if not ok:
            raise RuntimeError(str(value).replace("\n", " "))
        return str(value)

    def shot(self, x, y, w, h, path):
        shell = self.bus.get_object(SHELL, "/org/gnome/Shell/Screenshot")
        ok, used = shell.ScreenshotArea(int(x), int(y), int(w), int(h), False, path,
                                        dbus_interface=SHELL + ".Screenshot")
        if not ok:
            raise RuntimeError("the screenshot was refused")

    def handle(self, words):
        cmd, args = words[0], words[1:]
        if cmd == "await":
            self.await_name(*args)
        elif cmd == "start":
            return self.start()
        elif cmd == "motion":
            self.input("NotifyPointerMotionAbsolute", dbus.ObjectPath(self.stream),
                       dbus.Double(float(args[0])), dbus.Double(float(args[1])))
        elif cmd == "button":
            self.input("NotifyPointerButton", dbus.Int32(int(args[0])), dbus.Boolean(args[1] == "1"))
        elif cmd == "scroll":
            self.input("NotifyPointerAxisDiscrete", dbus.UInt32(int(args[0])), dbus.Int32(int(args[1])))
        elif cmd == "key":
            self.input("NotifyKeyboardKeysym", dbus.UInt32(int(args[0])), dbus.Boolean(args[1] == "1"))
        elif cmd == "shot":
            self.shot(*args)
        else:
            raise RuntimeError(f"unknown request {cmd}")
        return None


def main():
    session = None
    for line in os.fdopen(3, "r"):
        line = line.rstrip("\n")
        if not line:
            continue
        try:
            if session is None:
                session = Session()
            if line.startswith("eval "):
                answer = session.eval(line[5:])
            else:
                answer = session.handle(line.split(" "))
            sys.stdout.write(("ok" if answer is None else "ok " + answer) + "\n")
            sys.stdout.flush()
        except (dbus.DBusException, RuntimeError, ValueError, TypeError, IndexError) as e:
            sys.stdout.write("error " + str(e).replace("\n", " ") + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
