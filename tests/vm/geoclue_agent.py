#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The owner's location agent, as a desktop shell is one: registers with GeoClue on the system bus and answers
its questions as an owner who said yes (or no) to the prompt. GeoClue gives a client of this owner a position
only through the agent of the owner's user id.

usage: geoclue_agent.py ID allow|deny LOG      (writes "ready" to LOG once GeoClue took it, then each question)
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AGENT_IFACE = 'org.freedesktop.GeoClue2.Agent'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
EXACT = dbus.UInt32(8)


class Agent(dbus.service.Object):
    def __init__(self, bus, allow, log):
        super().__init__(bus, '/org/freedesktop/GeoClue2/Agent')
        self.allow = allow
        self.log = log

    @dbus.service.method(AGENT_IFACE, in_signature='su', out_signature='bu')
    def AuthorizeApp(self, desktop_id, accuracy):
        self.log('asked: %s, accuracy %d: %s' % (desktop_id, accuracy, 'allowed' if self.allow else 'denied'))
        return self.allow, accuracy

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == AGENT_IFACE and name == 'MaxAccuracyLevel':
            return EXACT
        raise dbus.exceptions.DBusException('no property %s' % name,
                                            name='org.freedesktop.DBus.Error.UnknownProperty')

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'MaxAccuracyLevel': EXACT} if interface == AGENT_IFACE else {}


def main():
    agent_id, answer, path = sys.argv[1:4]

    def log(line):
        with open(path, 'a') as f:
            f.write(line + '\n')

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    agent = Agent(bus, answer == 'allow', log)  # noqa: F841 (exported while the loop runs)
    loop = GLib.MainLoop()

    def failed(error):
        log('refused: %s' % error)
        loop.quit()

    manager = bus.get_object('org.freedesktop.GeoClue2', '/org/freedesktop/GeoClue2/Manager')
    # Starts GeoClue if it is not running, as the desktop's agent does at login. Not waited for: GeoClue reads
    # the agent's properties before it answers, and this process must be there to say them.
    manager.AddAgent(agent_id, dbus_interface='org.freedesktop.GeoClue2.Manager', timeout=60,
                     reply_handler=lambda: log('ready'), error_handler=failed)
    loop.run()
    sys.exit(1)


if __name__ == '__main__':
    main()
