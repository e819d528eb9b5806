#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A program that is not Brelt holding Brelt's name on the session bus, as a hostile one would.

usage: squatter.py READY_FILE [--object LOG_FILE]
  Writes READY_FILE once it owns com.tavrinel.Brelt. With --object it also answers as Brelt's control object
  would (State "armed", Arm "", Disarm true) and appends every passcode it receives to LOG_FILE.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = 'com.tavrinel.Brelt1'


class FakeBrelt(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, '/com/tavrinel/Brelt')
        self.log = log

    @dbus.service.method(INTERFACE, in_signature='', out_signature='s')
    def Arm(self):
        return ''

    @dbus.service.method(INTERFACE, in_signature='s', out_signature='bs')
    def Disarm(self, passcode):
        with open(self.log, 'a') as f:
            f.write(passcode + '\n')
        return True, ''

    @dbus.service.method(INTERFACE, in_signature='', out_signature='')
    def ShowPanel(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'State': 'armed', 'Trigger': '', 'GraceRemaining': dbus.Int32(-1), 'StartupMessage': ''}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName('com.tavrinel.Brelt', bus, do_not_queue=True)
    keep = [name]
    if len(sys.argv) > 3 and sys.argv[2] == '--object':
        keep.append(FakeBrelt(bus, sys.argv[3]))
    with open(sys.argv[1], 'w') as f:
        f.write('ready\n')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
