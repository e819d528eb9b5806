#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Clicks and scrolls on a GNOME Shell session's screen as a pointer would, through mutter's remote-desktop
interface, one action after another, a second apart:
    mutter_pointer.py click:<x>,<y> scroll:<x>,<y>,<steps> …     (steps > 0 scroll down)
Mutter ends a remote-desktop session when the connection that made it goes, so one process makes it, clicks and
leaves; starting it needs PipeWire in the session. Positions are in the coordinates of the monitor's screen-cast
stream, which on a shell with one monitor are the screen's."""
import sys
import time

import dbus

BUTTON_LEFT = 272  # BTN_LEFT


def main(args):
    actions = []
    for arg in args:
        kind, _, numbers = arg.partition(':')
        values = [float(v) for v in numbers.split(',')] if numbers else []
        if (kind, len(values)) not in (('click', 2), ('scroll', 3)):
            print(__doc__, file=sys.stderr)
            return 64
        actions.append((kind, values))
    if not actions:
        print(__doc__, file=sys.stderr)
        return 64
    bus = dbus.SessionBus()
    remote = bus.get_object('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop')
    session_path = remote.CreateSession(dbus_interface='org.gnome.Mutter.RemoteDesktop')
    session = bus.get_object('org.gnome.Mutter.RemoteDesktop', session_path)
    session_id = session.Get('org.gnome.Mutter.RemoteDesktop.Session', 'SessionId',
                             dbus_interface='org.freedesktop.DBus.Properties')
    cast = bus.get_object('org.gnome.Mutter.ScreenCast', '/org/gnome/Mutter/ScreenCast')
    cast_path = cast.CreateSession({'remote-desktop-session-id': dbus.String(session_id, variant_level=1)},
                                   dbus_interface='org.gnome.Mutter.ScreenCast')
    cast_session = bus.get_object('org.gnome.Mutter.ScreenCast', cast_path)
    # The primary monitor (a headless shell's one virtual monitor).
    stream = cast_session.RecordMonitor('', {}, dbus_interface='org.gnome.Mutter.ScreenCast.Session')
    pointer = dbus.Interface(session, 'org.gnome.Mutter.RemoteDesktop.Session')
    pointer.Start()
    time.sleep(1)
    # The first event of a fresh session is sometimes lost: a move to the first point before anything counts.
    pointer.NotifyPointerMotionAbsolute(stream, actions[0][1][0], actions[0][1][1])
    time.sleep(0.3)
    for kind, values in actions:
        pointer.NotifyPointerMotionAbsolute(stream, values[0], values[1])
        time.sleep(0.3)
        if kind == 'click':
            pointer.NotifyPointerButton(BUTTON_LEFT, True)
            time.sleep(0.1)
            pointer.NotifyPointerButton(BUTTON_LEFT, False)
        else:
            for _ in range(abs(int(values[2]))):
                pointer.NotifyPointerAxisDiscrete(0, 1 if values[2] > 0 else -1)  # 0: the vertical axis
                time.sleep(0.05)
        time.sleep(1)
    pointer.Stop()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
