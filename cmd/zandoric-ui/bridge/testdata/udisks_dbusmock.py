#!/usr/bin/python3
"""UDisks2 as python3-dbusmock serves it, on a private system bus of its own.

  udisks_dbusmock.py LOG MODE

Prints the bus address on one line and serves until standard input closes. The device
/dev/sdz1 has a file system and a drive; every call on them is appended to LOG as its method
name, one a line. MODE: "ok" (the drive ejects), "stick" (no medium: the drive powers off),
"busy" (Unmount refuses, the device is busy) or "eject-fails" (Eject refuses).
"""

import os
import subprocess
import sys

import dbus
import dbusmock

log_path, mode = sys.argv[1], sys.argv[2]

NAME = "org.freedesktop.UDisks2"
BLOCK = "/org/freedesktop/UDisks2/block_devices/sdz1"
DRIVE = "/org/freedesktop/UDisks2/drives/Stick"


def logged(name, body="ret = None"):
    return "open(%r, 'a').write(%r)\n%s" % (log_path, name + "\n", body)


# A system bus of our own: the configuration of a session bus, reached as the system bus.
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                          stdout=subprocess.PIPE, universal_newlines=True)
address = daemon.stdout.readline().strip()
os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address

server = dbusmock.DBusTestCase.spawn_server(NAME, "/org/freedesktop/UDisks2/Manager",
                                            "org.freedesktop.UDisks2.Manager", system_bus=True,
                                            stdout=subprocess.DEVNULL)
bus = dbus.bus.BusConnection(address)
manager = dbus.Interface(bus.get_object(NAME, "/org/freedesktop/UDisks2/Manager"), dbusmock.MOCK_IFACE)
manager.AddMethod("", "ResolveDevice", "a{sv}a{sv}", "ao",
                  "ret = [dbus.ObjectPath(%r)] if args[0].get('path') == '/dev/sdz1' else []" % BLOCK)

busy = "raise dbus.exceptions.DBusException('Error unmounting: target is busy', " \
       "name='org.freedesktop.UDisks2.Error.DeviceBusy')"
locked = "raise dbus.exceptions.DBusException('Error ejecting: medium is locked', " \
         "name='org.freedesktop.UDisks2.Error.Failed')"
manager.AddObject(BLOCK, "org.freedesktop.UDisks2.Block", {"Drive": dbus.ObjectPath(DRIVE)}, [])
block = dbus.Interface(bus.get_object(NAME, BLOCK), dbusmock.MOCK_IFACE)
block.AddMethods("org.freedesktop.UDisks2.Filesystem", [
    ("Unmount", "a{sv}", "", logged("Unmount", busy if mode == "busy" else "ret = None")),
    ("Mount", "a{sv}", "s", logged("Mount", "ret = '/media/usb'")),
])
manager.AddObject(DRIVE, "org.freedesktop.UDisks2.Drive",
                  {"Ejectable": mode != "stick", "CanPowerOff": True}, [
                      ("Eject", "a{sv}", "", logged("Eject", locked if mode == "eject-fails" else "ret = None")),
                      ("PowerOff", "a{sv}", "", logged("PowerOff")),
                  ])

print(address, flush=True)
sys.stdin.read()
server.terminate()
server.wait()
daemon.terminate()
daemon.wait()
