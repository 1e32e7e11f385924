#!/usr/bin/python3
"""A private message bus with stand-ins for the file manager, logind and UDisks2.

Starts its own dbus-daemon, claims the names asked for, prints the bus address on one line
and serves until its standard input closes. Every call it receives is appended to the log
file, one line each, so a test can read what was asked in which order.

  mock_bus.py LOG [--services filemanager,logind,udisks] [--udisks MODE] [--device DEV]

MODE: "ok" (an ejectable drive), "stick" (no medium to eject, can power off), "busy" (the
unmount fails as busy), "eject-fails", "fixed" (neither ejectable nor able to power off).
"""

import argparse
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--services", default="filemanager,logind,udisks")
parser.add_argument("--udisks", default="ok")
parser.add_argument("--device", default="/dev/sdz1")
args = parser.parse_args()

log = open(args.log, "a", buffering=1)

daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
address = daemon.stdout.readline().decode().strip()

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
loop = GLib.MainLoop()
names = []


class Busy(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.DeviceBusy"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.Failed"


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        log.write("ShowFolders %s\n" % " ".join(uris))

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        log.write("ShowItems %s\n" % " ".join(uris))


class Login(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        log.write("Inhibit %s %s %s %s\n" % (what, who, why, mode))
        r, w = os.pipe()
        fd = dbus.types.UnixFd(w)
        os.close(w)

        def closed(source, condition):
            log.write("released %s\n" % why)
            os.close(r)
            return False

        GLib.io_add_watch(r, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, closed)
        return fd


BLOCK = "/org/freedesktop/UDisks2/block_devices/mock"
DRIVE = "/org/freedesktop/UDisks2/drives/Mock"


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.UDisks2.Manager", in_signature="a{sv}a{sv}", out_signature="ao")
    def ResolveDevice(self, spec, options):
        if spec.get("path") == args.device:
            return dbus.Array([dbus.ObjectPath(BLOCK)], signature="o")
        return dbus.Array([], signature="o")


class Block(dbus.service.Object):
    @dbus.service.method("org.freedesktop.UDisks2.Filesystem", in_signature="a{sv}", out_signature="")
    def Unmount(self, options):
        log.write("Unmount\n")
        if args.udisks == "busy":
            raise Busy("Error unmounting: target is busy")

    @dbus.service.method("org.freedesktop.UDisks2.Filesystem", in_signature="a{sv}", out_signature="s")
    def Mount(self, options):
        log.write("Mount\n")
        return "/media/mock"

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface == "org.freedesktop.UDisks2.Block" and name == "Drive":
            return dbus.ObjectPath(DRIVE)
        raise dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")


class Drive(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if name == "Ejectable":
            return dbus.Boolean(args.udisks in ("ok", "busy", "eject-fails"))
        if name == "CanPowerOff":
            return dbus.Boolean(args.udisks == "stick")
        raise dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method("org.freedesktop.UDisks2.Drive", in_signature="a{sv}", out_signature="")
    def Eject(self, options):
        log.write("Eject\n")
        if args.udisks == "eject-fails":
            raise Failed("Error ejecting: medium is locked")

    @dbus.service.method("org.freedesktop.UDisks2.Drive", in_signature="a{sv}", out_signature="")
    def PowerOff(self, options):
        log.write("PowerOff\n")


services = args.services.split(",") if args.services else []
if "filemanager" in services:
    names.append(dbus.service.BusName("org.freedesktop.FileManager1", bus))
    FileManager(bus, "/org/freedesktop/FileManager1")
if "logind" in services:
    names.append(dbus.service.BusName("org.freedesktop.login1", bus))
    Login(bus, "/org/freedesktop/login1")
if "udisks" in services:
    names.append(dbus.service.BusName("org.freedesktop.UDisks2", bus))
    Manager(bus, "/org/freedesktop/UDisks2/Manager")
    Block(bus, BLOCK)
    Drive(bus, DRIVE)


def stdin_closed(source, condition):
    loop.quit()
    return False


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, stdin_closed)
print(address, flush=True)
try:
    loop.run()
finally:
    daemon.terminate()
    daemon.wait()
