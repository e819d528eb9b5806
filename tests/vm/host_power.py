#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's side of the virtual laptop's power button: wakes the guest a few seconds after it suspends
(as an owner opening the lid would) and writes down every suspend and wake it saw, one line each.

usage: host_power.py QMP_SOCKET LOG
"""
import json
import socket
import sys
import time

WAKE_AFTER = 4.0


def connect(path):
    for _ in range(600):
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            time.sleep(0.1)
    sys.exit('host_power: no QMP socket')


def main():
    qmp = connect(sys.argv[1])
    stream = qmp.makefile('rw')
    log = open(sys.argv[2], 'a', buffering=1)
    json.loads(stream.readline())  # greeting
    stream.write(json.dumps({'execute': 'qmp_capabilities'}) + '\n')
    stream.flush()
    qmp.settimeout(0.5)
    wake_at = None
    buffer = b''
    while True:
        if wake_at is not None and time.monotonic() >= wake_at:
            qmp.sendall((json.dumps({'execute': 'system_wakeup'}) + '\n').encode())
            log.write('wakeup %.1f\n' % time.time())
            wake_at = None
        try:
            chunk = qmp.recv(65536)
        except socket.timeout:
            continue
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


if __name__ == '__main__':
    main()
