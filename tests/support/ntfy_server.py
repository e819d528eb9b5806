#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A local stand-in for an ntfy server, for tests.

Accepts POST and PUT on /<topic> like the real publish endpoint and answers 200 with a message in the real
service's JSON shape (a PUT with a Filename header is a message carrying that attachment). Every request is
appended to RECORDS as one JSON line: method, path, headers, body (base64), received (seconds since the epoch).

Scripting: before each publish the server reads SCRIPT (if it exists), a JSON object mapping the request's
1-based number (as a string) or "*" (every request) to an action:
  {"status": 404}   answer with that status (and a JSON error body)
  {"delay": 2.5}    wait that many seconds before answering
  {"drop": true}    close the connection without answering
  {"stall": 30}     send the status line and headers, then nothing for that many seconds

usage: ntfy_server.py RECORDS SCRIPT     (prints the port it listens on, on 127.0.0.1)
"""
import base64
import json
import os
import random
import socket
import string
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORDS, SCRIPT = sys.argv[1], sys.argv[2]
lock = threading.Lock()
count = 0


def action_for(number):
    try:
        with open(SCRIPT) as f:
            script = json.load(f)
    except (OSError, ValueError):
        return {}
    return script.get(str(number), script.get('*', {}))


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def publish(self):
        global count
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        with lock:
            count += 1
            number = count
            with open(RECORDS, 'a') as f:
                f.write(json.dumps({
                    'method': self.command,
                    'path': self.path,
                    'headers': {k: v for k, v in self.headers.items()},
                    'body': base64.b64encode(body).decode(),
                    'received': time.time(),
                }) + '\n')
        action = action_for(number)
        if action.get('delay'):
            time.sleep(float(action['delay']))
        if action.get('drop'):
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        status = int(action.get('status', 200))
        topic = self.path.lstrip('/').split('?')[0]
        if 200 <= status <= 299:
            message = {
                'id': ''.join(random.choices(string.ascii_letters + string.digits, k=12)),
                'time': int(time.time()),
                'expires': int(time.time()) + 43200,
                'event': 'message',
                'topic': topic,
            }
            if self.headers.get('Filename'):
                message['message'] = 'You received a file: ' + self.headers['Filename']
                message['attachment'] = {'name': self.headers['Filename'], 'type': 'image/jpeg',
                                         'size': len(body), 'expires': message['expires'],
                                         'url': 'http://%s/file/%s.jpg' % (self.headers.get('Host'), message['id'])}
            else:
                message['message'] = body.decode('utf-8', 'replace')
                for header, key in (('Title', 'title'), ('Tags', 'tags'), ('Priority', 'priority')):
                    if self.headers.get(header):
                        value = self.headers[header]
                        message[key] = int(value) if key == 'priority' else (
                            value.split(',') if key == 'tags' else value)
            payload = (json.dumps(message) + '\n').encode()
        else:
            payload = (json.dumps({'code': status * 100, 'http': status, 'error': 'scripted failure'}) + '\n').encode()
        self.send_response_only(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(payload)))
        self.end_headers()
        if action.get('stall'):
            self.wfile.flush()
            time.sleep(float(action['stall']))
            return
        if status != 204:
            self.wfile.write(payload)

    do_POST = publish
    do_PUT = publish


def main():
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
