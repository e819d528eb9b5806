#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Works the rig keyring's login collection directly, never through a prompt.

usage: keyring.py lock
       keyring.py unlock                       (password from BRELT_RIG_KEYRING_PASSWORD)
       keyring.py store SERVICE ACCOUNT HEX    (raw bytes, as another program might have left them)
       keyring.py clear SERVICE ACCOUNT
       keyring.py count SERVICE ACCOUNT        (prints how many items match)
"""
import os
import sys

import dbus

COLLECTION = '/org/freedesktop/secrets/collection/login'
SERVICE_IFACE = 'org.freedesktop.Secret.Service'


def main():
    bus = dbus.SessionBus()
    service = bus.get_object('org.freedesktop.secrets', '/org/freedesktop/secrets')
    command = sys.argv[1]
    if command == 'lock':
        service.Lock([dbus.ObjectPath(COLLECTION)], dbus_interface=SERVICE_IFACE)
        return
    # A secret travels in a session that must live on the same connection as the call, hence not gdbus.
    _, session = service.OpenSession('plain', dbus.String('', variant_level=1), dbus_interface=SERVICE_IFACE)
    if command == 'unlock':
        password = os.environ['BRELT_RIG_KEYRING_PASSWORD'].encode()
        secret = dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(password), 'text/plain'),
                             signature='oayays')
        internal = dbus.Interface(service, 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface')
        internal.UnlockWithMasterPassword(dbus.ObjectPath(COLLECTION), secret)
        return
    attributes = dbus.Dictionary({'service': sys.argv[2], 'account': sys.argv[3]}, signature='ss')
    unlocked, locked = service.SearchItems(attributes, dbus_interface=SERVICE_IFACE)
    if command == 'count':
        print(len(unlocked) + len(locked))
    elif command == 'clear':
        for path in list(unlocked) + list(locked):
            bus.get_object('org.freedesktop.secrets', path).Delete(dbus_interface='org.freedesktop.Secret.Item')
    elif command == 'store':
        value = bytes.fromhex(sys.argv[4])
        secret = dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(value), 'text/plain'),
                             signature='oayays')
        properties = dbus.Dictionary({
            'org.freedesktop.Secret.Item.Label': dbus.String('test item'),
            'org.freedesktop.Secret.Item.Attributes': attributes,
        }, signature='sv')
        collection = bus.get_object('org.freedesktop.secrets', COLLECTION)
        collection.CreateItem(properties, secret, True, dbus_interface='org.freedesktop.Secret.Collection')
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
