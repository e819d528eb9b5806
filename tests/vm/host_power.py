#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's hands on the virtual laptop. The power button: wakes the guest a few seconds after it suspends
(as an owner opening the lid would) and writes down every suspend and wake it saw, one line each. The USB ports:
the guest asks on its third serial port, one line per request, and the device is hot-added or removed through
QMP on the guest's xHCI controller:

    usb-plug ID SERIAL    a USB keyboard with that serial number
    usb-pull ID           the device is pulled out

usage: host_power.py QMP_SOCKET LOG [REQUEST_SOCKET]
"""
import json
import re
import select
import socket
import sys
import time

WAKE_AFTER = 4.0
NAME = re.compile(r'^[A-Za-z0-9-]{1,32}$')


def connect(path):
    for _ in range(600):
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            time.sleep(0.1)
    sys.exit('host_power: no socket at ' + path)


def request_command(line):
    """The QMP command for one of the guest's requests; nothing for anything else."""
    words = line.split()
    if len(words) == 3 and words[0] == 'usb-plug' and NAME.match(words[1]) and NAME.match(words[2]):
        return {'execute': 'device_add',
                'arguments': {'driver': 'usb-kbd', 'id': words[1], 'bus': 'xhci.0', 'serial': words[2]}}
    if len(words) == 2 and words[0] == 'usb-pull' and NAME.match(words[1]):
        return {'execute': 'device_del', 'arguments': {'id': words[1]}}
    return None


def main():
    qmp = connect(sys.argv[1])
    log = open(sys.argv[2], 'a', buffering=1)
    requests = connect(sys.argv[3]) if len(sys.argv) > 3 else None
    greeting = b''
    while b'\n' not in greeting:
        greeting += qmp.recv(65536)
    qmp.sendall((json.dumps({'execute': 'qmp_capabilities'}) + '\n').encode())
    wake_at = None
    buffer = b''
    asked = b''
    while True:
        if wake_at is not None and time.monotonic() >= wake_at:
            qmp.sendall((json.dumps({'execute': 'system_wakeup'}) + '\n').encode())
            log.write('wakeup %.1f\n' % time.time())
            wake_at = None
        readable, _, _ = select.select([qmp] + ([requests] if requests else []), [], [], 0.5)
        if requests in readable:
            chunk = requests.recv(4096)
            if not chunk:
                requests = None
            asked += chunk
            while b'\n' in asked:
                line, asked = asked.split(b'\n', 1)
                text = line.decode('ascii', 'replace').strip()
                command = request_command(text)
                log.write('request %r %s\n' % (text, 'sent' if command else 'refused'))
                if command:
                    qmp.sendall((json.dumps(command) + '\n').encode())
        if qmp not in readable:
            continue
        chunk = qmp.recv(65536)
        if not chunk:
            return
        buffer += chunk
        while b'\n' in buffer:
            line, buffer = buffer.split(b'\n', 1)
            try:
                message = json.loads(line)
            except ValueError:
                continue
            event = message.get('event')
            if event == 'SUSPEND':
                log.write('suspended %.1f\n' % time.time())
                wake_at = time.monotonic() + WAKE_AFTER
            elif event == 'WAKEUP':
                log.write('woke %.1f\n' % time.time())
            elif event == 'DEVICE_DELETED':
                log.write('device deleted %s\n' % message.get('data', {}).get('device'))
            elif 'error' in message:
                log.write('qmp error %s\n' % message['error'].get('desc'))


if __name__ == '__main__':
    main()
