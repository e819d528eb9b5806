#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The world a laptop's Wi-Fi sees, for GeoClue on a guest without a radio or a network: the Wi-Fi networks
around (wpa_supplicant's D-Bus API on the system bus, which GeoClue scans through) and the geolocation service
that knows where they are (the geolocate web API GeoClue's Wi-Fi source asks, on the loopback).

The laptop starts at the first place. SIGUSR1 carries it to the next: the networks of the old place go, those
of the new one come, as a scan finds them, and the service answers for the networks it is told of, as a real
one does (none it knows: 404).

usage: wifi_world.py RECORDS      (prints the service's port; appends each question and answer to RECORDS)
Needs the bus policy that lets it own fi.w1.wpa_supplicant1 (the road installs it).
"""
import http.server
import json
import signal
import sys
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'fi.w1.wpa_supplicant1'
ROOT_PATH = '/fi/w1/wpa_supplicant1'
ROOT_IFACE = 'fi.w1.wpa_supplicant1'
IFACE_PATH = ROOT_PATH + '/Interfaces/0'
IFACE_IFACE = 'fi.w1.wpa_supplicant1.Interface'
BSS_IFACE = 'fi.w1.wpa_supplicant1.BSS'
PROPS = 'org.freedesktop.DBus.Properties'

# Two places in Paris, each with the networks one would see there.
PLACES = [
    {'name': 'tower', 'lat': 48.8584, 'lng': 2.2945, 'accuracy': 40,
     'networks': [('CafeNet', '02:b0:e1:00:00:01', -48, 2437), ('Quai-Guest', '02:b0:e1:00:00:02', -61, 2412),
                  ('Champ-7', '02:b0:e1:00:00:03', -72, 5180)]},
    {'name': 'louvre', 'lat': 48.8606, 'lng': 2.3376, 'accuracy': 30,
     'networks': [('Rivoli-Free', '02:b0:e1:00:01:01', -52, 2462), ('Pyramide', '02:b0:e1:00:01:02', -58, 5200),
                  ('Tuileries', '02:b0:e1:00:01:03', -66, 2422)]},
]


def mac_bytes(mac):
    return dbus.ByteArray(bytes(int(part, 16) for part in mac.split(':')))


class PropertiesObject(dbus.service.Object):
    """An object whose properties GeoClue's proxies read with GetAll and follow with signals."""
    interface = ''

    def __init__(self, bus, path, properties):
        super().__init__(bus, path)
        self.properties = properties

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface != self.interface or name not in self.properties:
            raise dbus.exceptions.DBusException('no property %s' % name,
                                                name='org.freedesktop.DBus.Error.UnknownProperty')
        return self.properties[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties if interface == self.interface else {}, signature='sv')

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Bss(PropertiesObject):
    interface = BSS_IFACE


class Supplicant(PropertiesObject):
    interface = ROOT_IFACE


class Interface(PropertiesObject):
    interface = IFACE_IFACE

    @dbus.service.method(IFACE_IFACE, in_signature='a{sv}', out_signature='')
    def Scan(self, args):
        GLib.timeout_add(200, lambda: self.ScanDone(True) and False)

    @dbus.service.signal(IFACE_IFACE, signature='oa{sv}')
    def BSSAdded(self, path, properties):
        pass

    @dbus.service.signal(IFACE_IFACE, signature='o')
    def BSSRemoved(self, path):
        pass

    @dbus.service.signal(IFACE_IFACE, signature='b')
    def ScanDone(self, success):
        pass


class World:
    def __init__(self, bus, records):
        self.bus = bus
        self.records = records
        self.lock = threading.Lock()
        self.place = 0
        self.count = 0
        self.bsss = []
        self.supplicant = Supplicant(bus, ROOT_PATH, {
            'Interfaces': dbus.Array([dbus.ObjectPath(IFACE_PATH)], signature='o'),
            'State': 'completed'})
        self.interface = Interface(bus, IFACE_PATH, {
            'Ifname': 'wlan0', 'State': 'completed', 'BSSs': dbus.Array([], signature='o')})
        self.arrive()

    def arrive(self):
        for mac, bss in self.bsss:
            self.interface.BSSRemoved(bss.__dbus_object_path__)
            bss.remove_from_connection()
        self.bsss = []
        for ssid, mac, signal_dbm, frequency in PLACES[self.place]['networks']:
            self.count += 1
            properties = {'SSID': dbus.ByteArray(ssid.encode()), 'BSSID': mac_bytes(mac),
                          'Signal': dbus.Int16(signal_dbm), 'Frequency': dbus.UInt16(frequency),
                          'Age': dbus.UInt32(1)}
            bss = Bss(self.bus, '%s/BSSs/%d' % (IFACE_PATH, self.count), properties)
            self.bsss.append((mac, bss))
        paths = dbus.Array([dbus.ObjectPath(bss.__dbus_object_path__) for _, bss in self.bsss], signature='o')
        self.interface.properties['BSSs'] = paths
        for _, bss in self.bsss:
            self.interface.BSSAdded(bss.__dbus_object_path__, dbus.Dictionary(bss.properties, signature='sv'))
        self.interface.PropertiesChanged(IFACE_IFACE, {'BSSs': paths}, [])
        self.record({'place': PLACES[self.place]['name']})

    def move(self):
        with self.lock:
            self.place = (self.place + 1) % len(PLACES)
        self.arrive()
        return True

    def answer(self, question):
        """The service's answer to a geolocate question: the place whose networks it names most."""
        heard = {ap.get('macAddress', '').lower() for ap in question.get('wifiAccessPoints', [])}
        best = max(PLACES, key=lambda p: len(heard & {n[1] for n in p['networks']}))
        if not heard & {n[1] for n in best['networks']}:
            return 404, {'error': {'code': 404, 'message': 'Not found'}}
        return 200, {'location': {'lat': best['lat'], 'lng': best['lng']}, 'accuracy': best['accuracy']}

    def record(self, entry):
        with self.lock, open(self.records, 'a') as f:
            f.write(json.dumps(entry) + '\n')


def serve(world):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get('Content-Length') or 0)
            try:
                question = json.loads(self.rfile.read(length) or b'{}')
            except ValueError:
                question = {}
            status, body = world.answer(question)
            world.record({'path': self.path, 'asked': [ap.get('macAddress') for ap in
                                                       question.get('wifiAccessPoints', [])],
                          'status': status, 'answer': body})
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (held while the loop runs)
    world = World(bus, sys.argv[1])
    print(serve(world), flush=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, world.move)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: sys.exit(0))
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
