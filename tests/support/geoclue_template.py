# SPDX-License-Identifier: GPL-3.0-or-later
'''A stand-in for GeoClue 2 on a test's system bus, for python-dbusmock (--template PATH).

Its manager hands out clients as GeoClue does (CreateClient, GetClient, DeleteClient); a client starts only
with a desktop id set, and not when the test made it refuse (parameter or SetRefusal). The test moves the
laptop with Move(latitude, longitude, accuracy): every started client gets a new Location object and
LocationUpdated, as from the real service.
'''
import time

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, parameters):
    mock.refusal = parameters.get('refusal', '')
    mock.count = 0
    mock.client_paths = []
    mock.AddProperties(MAIN_IFACE, {'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)})
    mock.AddMethod(MAIN_IFACE, 'CreateClient', '', 'o', lambda self: new_client(self))
    mock.AddMethod(MAIN_IFACE, 'GetClient', '', 'o', lambda self: new_client(self))
    mock.AddMethod(MAIN_IFACE, 'DeleteClient', 'o', '', lambda self, path: delete_client(self, path))


def new_client(manager):
    manager.count += 1
    path = '/org/freedesktop/GeoClue2/Client/%d' % manager.count
    manager.AddObject(path, CLIENT_IFACE, {
        'Location': dbus.ObjectPath('/'),
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'DesktopId': '',
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'Active': False,
    }, [])
    client = dbusmock.get_object(path)
    client.AddMethod(CLIENT_IFACE, 'Start', '', '', lambda self: start(manager, self))
    client.AddMethod(CLIENT_IFACE, 'Stop', '', '', lambda self: self.Set(CLIENT_IFACE, 'Active', False))
    manager.client_paths.append(path)
    return dbus.ObjectPath(path)


def delete_client(manager, path):
    if path in manager.client_paths:
        manager.client_paths.remove(path)
        manager.RemoveObject(path)


def start(manager, client):
    desktop_id = client.Get(CLIENT_IFACE, 'DesktopId')
    if not desktop_id:
        raise dbus.exceptions.DBusException("'DesktopId' property must be set",
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    if manager.refusal:
        raise dbus.exceptions.DBusException(manager.refusal % desktop_id,
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    client.Set(CLIENT_IFACE, 'Active', True)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetRefusal(self, message):
    '''From now on a client's start is refused with this message (%s: its desktop id); empty: allowed.'''
    self.refusal = message


@dbus.service.method(MOCK_IFACE, in_signature='ddd', out_signature='i')
def Move(self, latitude, longitude, accuracy):
    '''A new position for every started client; returns how many were told.'''
    self.count += 1
    path = '/org/freedesktop/GeoClue2/Location/%d' % self.count
    now = time.time()
    self.AddObject(path, LOCATION_IFACE, {
        'Latitude': dbus.Double(latitude),
        'Longitude': dbus.Double(longitude),
        'Accuracy': dbus.Double(accuracy),
        'Altitude': dbus.Double(-1.7976931348623157e308),
        'Speed': dbus.Double(-1),
        'Heading': dbus.Double(-1),
        'Description': '',
        'Timestamp': dbus.Struct((dbus.UInt64(int(now)), dbus.UInt64(int(now % 1 * 1e6))), signature='tt'),
    }, [])
    told = 0
    for client_path in self.client_paths:
        client = dbusmock.get_object(client_path)
        if not client.Get(CLIENT_IFACE, 'Active'):
            continue
        old = client.Get(CLIENT_IFACE, 'Location')
        client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
        client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(path)])
        told += 1
    return told


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sbsuu)')
def Clients(self):
    '''Every client there is: path, started, desktop id, accuracy level and distance threshold.'''
    out = []
    for client_path in self.client_paths:
        client = dbusmock.get_object(client_path)
        out.append((client_path, client.Get(CLIENT_IFACE, 'Active'), client.Get(CLIENT_IFACE, 'DesktopId'),
                    client.Get(CLIENT_IFACE, 'RequestedAccuracyLevel'),
                    client.Get(CLIENT_IFACE, 'DistanceThreshold')))
    return dbus.Array(out, signature='(sbsuu)')
