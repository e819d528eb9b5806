#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A local stand-in for an ntfy server, for tests.

Publishing: POST and PUT on /<topic> like the real endpoint, answered 200 with a message in the real service's
JSON shape (a PUT with a Filename header is a message carrying that attachment).

Scheduled delivery, as ntfy documents it: a publish with In, Delay, At (or X-In, X-Delay, X-At) is held and
delivered when due: "30s", "5m", "2h", "1d", a bare number of seconds, or a Unix time. A sequence ID comes from
the path (/<topic>/<sequence-id>) or the X-Sequence-ID, Sequence-ID or SID header; publishing again under the
same sequence ID replaces a message still scheduled, and DELETE /<topic>/<sequence-id> cancels it.
GET /<topic>/json?poll=1 answers the delivered messages as JSON lines, with &scheduled=1 the scheduled ones too.

Every request is appended to RECORDS as one JSON line: method, path, headers, body (base64), received (seconds
since the epoch). A scheduled message is appended again when delivered, with the method DELIVER.

Scripting: the server reads SCRIPT (if it exists), a JSON object:
  "1", "2", … or "*"    an action for that publish (POST or PUT, counted from 1) or for every publish:
      {"status": 404}   answer with that status (and a JSON error body)
      {"delay": 2.5}    wait that many seconds before answering
      {"drop": true}    close the connection without answering
      {"stall": 30}     send the status line and headers, then nothing for that many seconds
  "paths": {"text": action}   the action for any request whose path contains the text (checked first)
  "old": true           behave like a server older than 2.16: a sequence ID is ignored (every publish adds a
                        message) and DELETE answers 404
  "speed": 60           the server's own clock, for scheduled delivery, runs that many times faster from now on
  "quota": 250          the visitor's daily message allowance: every publish taken counts, and once it is spent a
                        publish answers 429 with the code 42908; GET /v1/account tells the allowance and what is
                        left, as ntfy does (without a quota it reports no daily limit: 0)
  An action may also say "code": the error code in the JSON body of a scripted failure.

usage: ntfy_server.py RECORDS SCRIPT     (prints the port it listens on, on 127.0.0.1)
"""
import base64
import json
import random
import re
import socket
import string
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

RECORDS, SCRIPT = sys.argv[1], sys.argv[2]
lock = threading.Lock()
count = 0
used = 0  # messages taken today, against the quota
scheduled = []  # dicts: topic, sequence_id, due (the server's clock), message, record
delivered = []  # messages, as polled
clock = {'speed': 1.0, 'real': time.time(), 'virtual': time.time()}


def read_script():
    try:
        with open(SCRIPT) as f:
            script = json.load(f)
        return script if isinstance(script, dict) else {}
    except (OSError, ValueError):
        return {}


def server_now():
    """The server's own clock: real time, run faster once the script says so."""
    speed = float(read_script().get('speed', 1))
    real = time.time()
    with lock:
        clock['virtual'] += (real - clock['real']) * clock['speed']
        clock['real'] = real
        clock['speed'] = speed
        return clock['virtual']


def action_for(number, path):
    script = read_script()
    for text, action in (script.get('paths') or {}).items():
        if text in path:
            return action
    if number is None:
        return {}
    return script.get(str(number), script.get('*', {}))


def delay_seconds(value, now):
    value = value.strip()
    match = re.fullmatch(r'(\d+)\s*(s|sec|m|min|h|d)?', value)
    if not match:
        return None
    number = int(match.group(1))
    if match.group(2) is None and number > 1000000000:
        return number - now  # a Unix time
    return number * {'s': 1, 'sec': 1, 'm': 60, 'min': 60, 'h': 3600, 'd': 86400, None: 1}[match.group(2)]


def record(entry):
    with open(RECORDS, 'a') as f:
        f.write(json.dumps(entry) + '\n')


def deliver_due():
    while True:
        time.sleep(0.2)
        now = server_now()
        with lock:
            due = [m for m in scheduled if m['due'] <= now]
            for m in due:
                scheduled.remove(m)
                delivered.append(m['message'])
                record(dict(m['record'], method='DELIVER', received=time.time()))


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, status, payload, action=None):
        self.send_response_only(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(payload)))
        self.end_headers()
        if action and action.get('stall'):
            self.wfile.flush()
            time.sleep(float(action['stall']))
            return
        if status != 204:
            self.wfile.write(payload)

    def failure(self, status, action=None):
        code = int((action or {}).get('code', status * 100))
        return (json.dumps({'code': code, 'http': status, 'error': 'scripted failure'}) + '\n').encode()

    def header(self, *names):
        for name in names:
            if self.headers.get(name):
                return self.headers[name]
        return None

    def receive(self, publish):
        global count
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        entry = {
            'method': self.command,
            'path': self.path,
            'headers': {k: v for k, v in self.headers.items()},
            'body': base64.b64encode(body).decode(),
            'received': time.time(),
        }
        with lock:
            number = None
            if publish:
                count += 1
                number = count
            record(entry)
        action = action_for(number, self.path)
        if action.get('delay'):
            time.sleep(float(action['delay']))
        if action.get('drop'):
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return None
        return body, entry, action

    def parts(self):
        return [p for p in urlsplit(self.path).path.split('/') if p]

    def publish(self):
        received = self.receive(True)
        if received is None:
            return
        body, entry, action = received
        status = int(action.get('status', 200))
        if not 200 <= status <= 299:
            self.answer(status, self.failure(status, action), action)
            return
        global used
        quota = read_script().get('quota')
        with lock:
            over = quota is not None and used >= int(quota)
            if not over:
                used += 1
        if over:
            self.answer(429, self.failure(429, {'code': 42908}), action)
            return
        parts = self.parts()
        old = bool(read_script().get('old'))
        topic = parts[0] if parts else ''
        sequence_id = parts[1] if len(parts) > 1 else self.header('X-Sequence-ID', 'Sequence-ID', 'SID')
        now = server_now()
        message = {
            'id': ''.join(random.choices(string.ascii_letters + string.digits, k=12)),
            'time': int(time.time()),
            'expires': int(time.time()) + 43200,
            'event': 'message',
            'topic': topic,
        }
        if sequence_id and not old:
            message['sequence_id'] = sequence_id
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
                    if key == 'priority':
                        named = {'min': 1, 'low': 2, 'default': 3, 'high': 4, 'max': 5, 'urgent': 5}
                        value = named.get(value, int(value) if value.isdigit() else 3)
                    message[key] = value.split(',') if key == 'tags' else value
        when = self.header('In', 'Delay', 'At', 'X-In', 'X-Delay', 'X-At')
        if when is not None:
            seconds = delay_seconds(when, time.time())
            if seconds is None or seconds < 10:
                status = 400
                self.answer(status, self.failure(status), action)
                return
            message['time'] = int(time.time() + seconds)
            with lock:
                if sequence_id and not old:
                    scheduled[:] = [m for m in scheduled
                                    if not (m['topic'] == topic and m['sequence_id'] == sequence_id)]
                scheduled.append({'topic': topic, 'sequence_id': sequence_id, 'due': now + seconds,
                                  'message': message, 'record': entry})
        else:
            with lock:
                delivered.append(message)
        self.answer(status, (json.dumps(message) + '\n').encode(), action)

    def receive_other(self, usable):
        """A request that is not a publish, recorded and scripted like one: answered here with the scripted
        failure, or 404 when usable(parts) says its path means nothing; else (action, parts) to go on with."""
        received = self.receive(False)
        if received is None:
            return None
        action = received[2]
        status = int(action.get('status', 200))
        parts = self.parts()
        if 200 <= status <= 299 and not usable(parts):
            status = 404
        if not 200 <= status <= 299:
            self.answer(status, self.failure(status, action), action)
            return None
        return action, parts

    def do_DELETE(self):
        received = self.receive_other(lambda parts: not read_script().get('old') and len(parts) == 2)
        if received is None:
            return
        action, (topic, sequence_id) = received
        with lock:
            scheduled[:] = [m for m in scheduled if not (m['topic'] == topic and m['sequence_id'] == sequence_id)]
        self.answer(200, b'{"success":true}\n', action)

    def account(self):
        script = read_script()
        received = self.receive_other(lambda parts: not script.get('old'))
        if received is None:
            return
        quota = int(script.get('quota') or 0)
        with lock:
            taken = used
        account = {'username': '*', 'role': 'anonymous',
                   'limits': {'basis': 'ip', 'messages': quota},
                   'stats': {'messages': taken, 'messages_remaining': max(0, quota - taken)}}
        self.answer(200, (json.dumps(account) + '\n').encode(), received[0])

    def do_GET(self):
        if urlsplit(self.path).path == '/v1/account':
            self.account()
            return
        query = parse_qs(urlsplit(self.path).query)
        received = self.receive_other(
            lambda parts: len(parts) == 2 and parts[1] == 'json' and query.get('poll') == ['1'])
        if received is None:
            return
        action, (topic, _) = received
        with lock:
            messages = [m for m in delivered if m['topic'] == topic]
            if query.get('scheduled') == ['1']:
                messages += [m['message'] for m in scheduled if m['topic'] == topic]
        self.answer(200, ''.join(json.dumps(m) + '\n' for m in messages).encode(), action)

    do_POST = publish
    do_PUT = publish


def main():
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=deliver_due, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
