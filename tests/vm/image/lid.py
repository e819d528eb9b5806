#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The laptop's lid: a switch input device, as the ACPI button driver makes one, present from boot.

Write "closed" or "open" to /run/brelt-lid to move it.
"""
import os
import socket

from evdev import UInput, ecodes

FIFO = '/run/brelt-lid'


def notify_ready():
    address = os.environ.get('NOTIFY_SOCKET')
    if address:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.connect('\0' + address[1:] if address.startswith('@') else address)
            s.send(b'READY=1')


def main():
    lid = UInput({ecodes.EV_SW: [ecodes.SW_LID]}, name='Lid Switch', phys='PNP0C0D/button/input0')
    lid.write(ecodes.EV_SW, ecodes.SW_LID, 0)
    lid.syn()
    if os.path.exists(FIFO):
        os.unlink(FIFO)
    os.mkfifo(FIFO, 0o600)
    notify_ready()
    while True:
        with open(FIFO) as f:
            for line in f:
                word = line.strip()
                if word in ('closed', 'open'):
                    lid.write(ecodes.EV_SW, ecodes.SW_LID, 1 if word == 'closed' else 0)
                    lid.syn()


if __name__ == '__main__':
    main()
