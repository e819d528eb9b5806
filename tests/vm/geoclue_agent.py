#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The owner's location agent, as a desktop shell is one: registers with GeoClue on the system bus and answers
its questions as an owner who said yes (or no) to the prompt. GeoClue gives a client of this owner a position
only through the agent of the owner's user id.

usage: geoclue_agent.py ID allow|deny LOG      (writes "ready" to LOG each time GeoClue took it, and each question)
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
    known = {'owner': None}

    # GeoClue forgets its agents when it exits (it does after a minute without clients) and is started again by
    # the next client, which it then holds for a while for the agents to come back: a desktop's agent registers
    # again whenever GeoClue appears, and so does this one. Not waited for: GeoClue reads the agent's
    # properties before it answers, and this process must be free to say them.
    def owner_changed(owner):
        if owner and owner != known['owner']:
            known['owner'] = owner
            manager = bus.get_object(owner, '/org/freedesktop/GeoClue2/Manager', introspect=False)
            manager.AddAgent(agent_id, dbus_interface='org.freedesktop.GeoClue2.Manager', timeout=60,
                             reply_handler=lambda: log('ready'),
                             error_handler=lambda error: log('refused: %s' % error))

    bus.watch_name_owner('org.freedesktop.GeoClue2', owner_changed)
    # As at a desktop's login: GeoClue is started for the agent.
    if not bus.name_has_owner('org.freedesktop.GeoClue2'):
        bus.start_service_by_name('org.freedesktop.GeoClue2')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
