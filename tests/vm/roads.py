#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The alarm's roads on the virtual laptop, run as root in the guest against the installed /usr/bin/brelt.

Brelt runs as the owner, in a scope of the owner's user manager (as a desktop starts applications), with the
owner's session bus, PipeWire and keyring, under Xvfb. The devices are real kernel devices: the charger
(test_power), the lid (uinput, /run/brelt-lid), the camera (vivid) and the speakers (snd-aloop). The host wakes
the guest a few seconds after each suspend.

usage: roads.py [ROAD...]      (every road when none is named)
"""
import base64
import glob
import io
import json
import os
import pwd
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import traceback

import dbus
import numpy

OWNER = 'owner'
OWNER_UID = pwd.getpwnam(OWNER).pw_uid
HOME = pwd.getpwnam(OWNER).pw_dir
RUNTIME = '/run/user/%d' % OWNER_UID
PAYLOAD = '/mnt/payload'
TOPIC = 'vm0123456789abcdef0123456789abcd'
AC_ONLINE = '/sys/module/test_power/parameters/ac_online'
LOGIND_DROPIN = '/run/systemd/logind.conf.d/brelt-road.conf'
OWNER_ENV = {
    'HOME': HOME, 'USER': OWNER, 'LOGNAME': OWNER, 'XDG_RUNTIME_DIR': RUNTIME,
    'DBUS_SESSION_BUS_ADDRESS': 'unix:path=%s/bus' % RUNTIME, 'DISPLAY': ':0', 'QT_QPA_PLATFORM': 'xcb',
    'PATH': '/usr/local/bin:/usr/bin:/bin', 'LANG': 'C.UTF-8',
}

passed = 0
failed = 0


def log(text):
    print('  ' + text, flush=True)


def check(condition, what, detail=''):
    global passed, failed
    if condition:
        passed += 1
        print('  ok: ' + what, flush=True)
    else:
        failed += 1
        print('  FAILED: ' + what + (' — ' + str(detail) if detail != '' else ''), flush=True)
    return condition


def wait_until(predicate, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def owner_command(args):
    return ['runuser', '-u', OWNER, '--', 'env', '-i'] + ['%s=%s' % kv for kv in OWNER_ENV.items()] + args


def as_owner(args, **kwargs):
    return run(owner_command(args), **kwargs)


def start_owner_scope(name, args, stdin=None):
    """A process of the owner's in a scope of their user manager, as a desktop starts an application."""
    return subprocess.Popen(owner_command(['systemd-run', '--user', '--scope', '--quiet', '--unit=' + name] + args),
                            stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def system_bus():
    return dbus.SystemBus()


def logind_manager_property(name):
    bus = system_bus()
    manager = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
    return manager.Get('org.freedesktop.login1.Manager', name, dbus_interface='org.freedesktop.DBus.Properties')


def owner_session():
    bus = system_bus()
    manager = bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
    for sid, uid, user, seat, path in manager.ListSessions(dbus_interface='org.freedesktop.login1.Manager'):
        if user == OWNER and seat == 'seat0':
            return str(path)
    return None


def set_locked_hint(value):
    bus = system_bus()
    session = bus.get_object('org.freedesktop.login1', owner_session())
    session.SetLockedHint(dbus.Boolean(value), dbus_interface='org.freedesktop.login1.Session')


def owner_unlocks():
    """What a lock screen does when the owner unlocks: the session locked, then unlocked."""
    set_locked_hint(True)
    set_locked_hint(False)


# The count goes up only once the guest has resumed, and on a loaded host bringing the second CPU back can take
# tens of seconds; a wait that expects a sleep returns as soon as it is seen, so it can be generous.
SLEEP_WAIT = 90


def logind_version():
    """systemd's version number, as `systemctl --version` gives it first."""
    found = re.match(r'systemd (\d+)', run(['systemctl', '--version']).stdout)
    return int(found.group(1)) if found else 0


def suspends():
    with open('/sys/power/suspend_stats/success') as f:
        return int(f.read())


def set_lid(closed):
    with open('/run/brelt-lid', 'w') as f:
        f.write('closed\n' if closed else 'open\n')


def set_charger(online):
    with open(AC_ONLINE, 'w') as f:
        f.write('on' if online else 'off')


def on_battery():
    bus = system_bus()
    upower = bus.get_object('org.freedesktop.UPower', '/org/freedesktop/UPower')
    return bool(upower.Get('org.freedesktop.UPower', 'OnBattery', dbus_interface='org.freedesktop.DBus.Properties'))


def logind_settings(**settings):
    """logind's lid and idle settings for this road (none: its defaults). logind 252 reads its configuration
    only when it starts, so it is restarted, as an administrator would after editing it; sessions and
    inhibitors outlive that."""
    if settings:
        os.makedirs(os.path.dirname(LOGIND_DROPIN), exist_ok=True)
        with open(LOGIND_DROPIN, 'w') as f:
            f.write('[Login]\n')
            for key, value in settings.items():
                f.write('%s=%s\n' % (key, value))
    elif os.path.exists(LOGIND_DROPIN):
        os.unlink(LOGIND_DROPIN)
    run(['systemctl', 'restart', 'systemd-logind'])
    wait_until(lambda: run(['busctl', 'call', 'org.freedesktop.login1', '/org/freedesktop/login1',
                            'org.freedesktop.DBus.Peer', 'Ping']).returncode == 0, 30)


def inhibitors():
    return run(['systemd-inhibit', '--list', '--no-pager']).stdout


def sleep_targets_masked():
    out = run(['systemctl', 'is-enabled', 'sleep.target', 'suspend.target']).stdout
    return 'masked' in out


# --- the owner's session: display, keyring, sound ---------------------------------------------------------

def start_session_services():
    # The test power supply also offers a USB charger, which UPower counts as line power: this laptop charges
    # through its mains adapter only.
    with open('/sys/module/test_power/parameters/usb_online', 'w') as f:
        f.write('off')
    wait_until(lambda: os.path.exists(RUNTIME + '/bus') and owner_session(), 120)
    if not check(owner_session() is not None, 'the owner has a logind session on seat0'):
        return False
    session = system_bus().get_object('org.freedesktop.login1', owner_session())
    props = dbus.Interface(session, 'org.freedesktop.DBus.Properties')
    log('session %s: type %s, active %s' % (owner_session(), props.Get('org.freedesktop.login1.Session', 'Type'),
                                            props.Get('org.freedesktop.login1.Session', 'Active')))
    start_owner_scope('xvfb', ['/usr/bin/Xvfb', ':0', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'])
    check(wait_until(lambda: as_owner(['xdpyinfo']).returncode == 0, 30), 'Xvfb answers on :0')
    # The login keyring, unlocked as a login would: started before anything asks for the Secret Service.
    start_owner_scope('keyring', ['sh', '-c', 'printf vm | exec gnome-keyring-daemon --foreground --unlock '
                                  '--components=secrets'])
    has_owner = ['gdbus', 'call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus',
                 '-m', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']
    check(wait_until(lambda: 'true' in as_owner(has_owner).stdout, 30), 'the keyring answers')
    as_owner(['python3', PAYLOAD + '/keyring.py', 'store', 'com.tavrinel.brelt', 'ntfy-topic', TOPIC.encode().hex()])
    give_owner_seat_devices()
    check(wait_until(lambda: 'PipeWire' in as_owner(['pactl', 'info']).stdout, 60), 'PipeWire answers')
    sink = wait_until(loopback_sink, 60)
    if not sink:
        # Seen on the Debian 13 guest: the session manager had settled on its null sink without the card,
        # because every node of the card but its control device had the owner's ACL (most likely that device's
        # udev event and the session becoming active crossed at boot). What it saw goes to the log; then the
        # sound devices' events are replayed, which gives the active session its ACLs, and the session manager
        # starts again, as an owner would log in again.
        log_sound_server_state()
        run(['udevadm', 'trigger', '--action=change', '--subsystem-match=sound'])
        run(['udevadm', 'settle', '--timeout=30'])
        log('after replaying the sound devices, the ACL of each control device names: %s' %
            {path: acl_users(path) for path in glob.glob('/dev/snd/controlC*')})
        as_owner(['systemctl', '--user', 'restart', 'wireplumber.service'])
        sink = wait_until(loopback_sink, 60)
        log('after restarting WirePlumber, the default sink is %r' % sink)
    check(bool(sink), "PipeWire's default sink is the laptop's sound card", as_owner(['pactl', 'list', 'short', 'sinks']).stdout)
    return True


# The devices a laptop's active session is given through their ACLs (logind's uaccess), by the udev subsystem
# whose events give them again.
SEAT_DEVICES = {'video4linux': '/dev/video*', 'sound': '/dev/snd/*'}


def give_owner_seat_devices():
    """Seen on the Debian 13 guest, for the sound card's control device and for the camera: a device whose udev
    event crossed the session becoming active at boot kept an ACL without the owner, so Brelt (the owner's) could
    not open it, and the siren or the photographs were lost for the whole run. A laptop's devices are there long
    before anyone logs in; here the modules load while the autologin starts. What was missing goes to the log, and
    that subsystem's events are replayed, which gives the active session its ACLs."""
    run(['udevadm', 'settle', '--timeout=30'])
    for subsystem, pattern in SEAT_DEVICES.items():
        users = {path: acl_users(path) for path in sorted(glob.glob(pattern)) if stat.S_ISCHR(os.stat(path).st_mode)}
        missing = [path for path, uids in users.items() if not isinstance(uids, list) or OWNER_UID not in uids]
        if not missing:
            continue
        log('the ACLs of %s do not name the owner (%s): replaying the %s events' %
            (', '.join(missing), users, subsystem))
        run(['udevadm', 'trigger', '--action=change', '--subsystem-match=' + subsystem])
        run(['udevadm', 'settle', '--timeout=30'])
        after = {path: acl_users(path) for path in missing}
        log('after replaying them, those ACLs name: %s' % after)


def acl_users(path):
    """The user ids a POSIX access ACL names, from its extended attribute (the guest has no getfacl)."""
    try:
        raw = os.getxattr(path, 'system.posix_acl_access')
    except OSError as e:
        return 'none (%s)' % e.strerror
    entries = [struct.unpack_from('<HHI', raw, offset) for offset in range(4, len(raw), 8)]
    return [uid for tag, _, uid in entries if tag == 0x02]


def log_sound_server_state():
    for args in (['ls', '-l', '/dev/snd'], ['loginctl', 'list-sessions', '--no-legend']):
        out = run(args)
        log('--- ' + ' '.join(args) + '\n' + out.stdout + out.stderr)
    for name in sorted(os.listdir('/dev/snd')):
        log('--- users the ACL of /dev/snd/%s names: %s' % (name, acl_users('/dev/snd/' + name)))
    for args in (['wpctl', 'status'], ['systemctl', '--user', 'status', '--no-pager', 'wireplumber.service']):
        out = as_owner(args)
        log('--- ' + ' '.join(args) + '\n' + out.stdout + out.stderr)
    out = run(['journalctl', '--no-pager', '-n', '80', '_SYSTEMD_USER_UNIT=wireplumber.service', '+',
               '_SYSTEMD_USER_UNIT=pipewire.service'])
    log('--- the sound server\'s journal\n' + out.stdout + out.stderr)


def loopback_sink():
    sink = as_owner(['pactl', 'get-default-sink']).stdout.strip()
    return sink if 'aloop' in sink.lower() or 'loopback' in sink.lower() else ''


def sink_state(sink):
    volume = as_owner(['pactl', 'get-sink-volume', sink]).stdout
    mute = as_owner(['pactl', 'get-sink-mute', sink]).stdout
    return [int(p) for p in re.findall(r'(\d+)%', volume)], 'yes' in mute


# How each sample format the sound server may play in is read back as floats.
SAMPLE_FORMATS = {'FLOAT_LE': ('<f4', 1.0), 'S16_LE': ('<i2', 2.0 ** 15), 'S32_LE': ('<i4', 2.0 ** 31),
                  'S24_LE': ('<i4', 2.0 ** 23)}


def playback_params():
    """The format, rate, channels and access the sound card's playback side runs with, or None while it is
    closed."""
    try:
        with open('/proc/asound/Loopback/pcm0p/sub0/hw_params') as f:
            text = f.read()
    except OSError:
        return None
    fields = dict(re.findall(r'^(\w+): (\S+)', text, re.M))
    if fields.get('format') not in SAMPLE_FORMATS or 'rate' not in fields or 'channels' not in fields:
        return None
    return fields['format'], fields['rate'], fields['channels'], 'NONINTERLEAVED' in fields.get('access', '')


def record_speakers(seconds):
    """What the sound card plays, from the loopback's capture side, as float samples.

    The capture side is opened as the playback side runs: the loopback driver refuses a capture whose format,
    rate, channels or layout differ from the ones being played (Debian 13's PipeWire plays 32-bit integers,
    one buffer per channel)."""
    params = playback_params()
    fmt, rate, channels, planar = params or ('FLOAT_LE', '48000', '2', False)
    device = 'hw:Loopback,1,0' if params else 'plughw:Loopback,1,0'
    with tempfile.TemporaryDirectory() as folder:
        files = [os.path.join(folder, str(c)) for c in range(int(channels) if planar else 1)]
        raw = subprocess.run(['arecord', '-q', '-D', device, '-f', fmt, '-r', rate, '-c', channels, '-t', 'raw',
                              '-d', str(seconds)] + (['-I'] if planar else []) + files, capture_output=True)
        data = b''
        for name in files:
            try:
                with open(name, 'rb') as f:
                    data += f.read()
            except OSError:
                pass
    if raw.returncode != 0 or not data:
        log('arecord %s %s%s gave %d bytes (exit %d): %s' % (device, fmt, ' planar' if planar else '', len(data),
                                                           raw.returncode,
                                                           raw.stderr.decode(errors='replace').strip()))
    dtype, scale = SAMPLE_FORMATS[fmt]
    size = numpy.dtype(dtype).itemsize
    return numpy.frombuffer(data[:len(data) // size * size], dtype=dtype).astype(numpy.float32) / numpy.float32(scale)


def header(request, name):
    """A request's header by name, in any case (Qt 6.8 sends its header names in lower case)."""
    return next((v for k, v in request.get('headers', {}).items() if k.lower() == name.lower()), None)


class Ntfy:
    """The ntfy stand-in on the guest's loopback."""

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.records = os.path.join(self.dir, 'records')
        self.script = os.path.join(self.dir, 'script')
        self.process = subprocess.Popen(['python3', PAYLOAD + '/ntfy_server.py', self.records, self.script],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.url = 'http://127.0.0.1:%d' % self.port

    def requests(self):
        try:
            with open(self.records) as f:
                return [json.loads(line) for line in f]
        except OSError:
            return []

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Brelt:
    """The installed application, as the owner runs it."""
    count = 0

    def __init__(self, preferences):
        config = HOME + '/.config/brelt'
        os.makedirs(config, exist_ok=True)
        with open(config + '/preferences.json', 'w') as f:
            json.dump(preferences, f)
        run(['chown', '-R', OWNER + ':' + OWNER, HOME + '/.config'])
        Brelt.count += 1
        self.unit = 'brelt-%d' % Brelt.count
        self.process = start_owner_scope(self.unit, ['/usr/bin/brelt'])
        self.up = wait_until(lambda: self.status() == 'disarmed', 90, 0.5)

    def ctl(self, *args, stdin=None):
        return as_owner(['breltctl'] + list(args), input=stdin, timeout=60)

    def arm(self):
        """breltctl arm; armed once the state says so."""
        answer = self.ctl('arm')
        armed = wait_until(lambda: self.status() == 'armed', 30, 0.5)
        if answer.returncode != 0:
            log('breltctl arm: exit %d, %s' % (answer.returncode, answer.stderr.strip()))
        return bool(armed), answer.stderr

    def status(self):
        try:
            lines = self.ctl('status').stdout.strip().splitlines()
            return lines[0] if lines else ''
        except subprocess.TimeoutExpired:
            return ''

    def wait_for(self, prefix, seconds):
        return wait_until(lambda: self.status().startswith(prefix), seconds, 0.3)

    def pid(self):
        out = as_owner(['systemctl', '--user', 'show', '-p', 'MainPID', '--value', self.unit + '.scope']).stdout.strip()
        if out and out != '0':
            return int(out)
        pids = run(['pgrep', '-u', OWNER, '-x', 'brelt']).stdout.split()
        return int(pids[0]) if pids else None

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        pid = self.pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()


def evidence():
    return sorted(glob.glob(HOME + '/.local/share/Brelt/Evidence/*.jpg'))


def clear_evidence():
    for f in evidence():
        os.unlink(f)


def show(title, args):
    """What a command says, for a failure's reader."""
    result = run(args)
    log('--- %s' % title)
    for line in (result.stdout + result.stderr).splitlines()[:40]:
        log('    ' + line)


def diagnose_power():
    show('power supplies', ['sh', '-c', 'for d in /sys/class/power_supply/*; do echo "$d: $(cat $d/type) '
                            'online=$(cat $d/online 2>/dev/null) status=$(cat $d/status 2>/dev/null)"; done; '
                            'cat /sys/module/test_power/parameters/ac_online'])
    show('upower', ['upower', '-d'])
    show('upower journal', ['journalctl', '-b', '--no-pager', '-u', 'upower', '-n', '20'])


# --- the roads ------------------------------------------------------------------------------------------------

def road_devices():
    """The laptop's devices are where the roads expect them."""
    check(os.path.exists('/sys/module/test_power'), 'the test power supply is loaded')
    check(any(open(p).read().strip() == 'Mains' for p in glob.glob('/sys/class/power_supply/*/type')),
          'a mains adapter is there')
    check(glob.glob('/dev/video*'), 'the camera (vivid) is there', run(['v4l2-ctl', '--list-devices']).stdout)
    check('Loopback' in open('/proc/asound/cards').read(), 'the sound card (snd-aloop) is there')
    check(bool(logind_manager_property('LidClosed')) is False and 'Lid Switch' in open('/proc/bus/input/devices').read(),
          'the lid switch is there, open')
    if failed:
        diagnose_power()


def road_charger():
    """Armed on the charger: unplugged → grace → the siren on the laptop's own speakers at full volume, the
    screen locked, photographs from the camera, the phone told; the owner's unlock puts everything back."""
    ntfy = Ntfy()
    sink = loopback_sink()
    as_owner(['pactl', 'set-sink-volume', sink, '40%'])
    as_owner(['pactl', 'set-sink-mute', sink, '1'])
    before = sink_state(sink)
    clear_evidence()
    # The went-silent alert is the sleep road's; here the phone gets only the alarm's alerts, in order.
    # A grace long enough to be seen from a busy host, where one breltctl status in the emulated guest can take
    # more than a second.
    brelt = Brelt({'graceSeconds': 8, 'enabled.snapshot': True, 'enabled.alert': True, 'ntfyServer': ntfy.url,
                   'enabled.silenceAlert': False})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    locks = subprocess.Popen(['dbus-monitor', '--system', "type='signal',sender='org.freedesktop.login1',"
                              "interface='org.freedesktop.login1.Session',member='Lock'"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    armed, said = brelt.arm()
    check(armed, 'breltctl arm arms it', said)
    set_charger(False)
    if not check(wait_until(on_battery, 10), 'UPower reports the laptop on battery'):
        diagnose_power()
    check(brelt.wait_for('grace', 10), 'the unplugging starts the grace period', brelt.status())
    check(brelt.wait_for('firing (power)', 15), 'the alarm fires on the charger', brelt.status())
    time.sleep(2)
    check(loopback_sink() == sink, 'the siren plays on the laptop\'s own sound card')
    # Brelt holds the volume once a second: WirePlumber may put the card back a moment after the siren wakes it.
    forced = wait_until(lambda: (lambda st: bool(st[0]) and min(st[0]) == 100 and not st[1])(sink_state(sink)), 5)
    check(not sink_state(sink)[1], 'the sound card is unmuted', sink_state(sink))
    if not forced:
        # Seen twice in many runs: pactl still reads the owner's 40 % while the card demonstrably plays at full
        # scale (the recording below); what plays is what counts, and the reading is written down.
        log('pactl reads the sound card at %s while the siren sounds' % (sink_state(sink),))
    samples = record_speakers(2)
    peak = float(numpy.max(numpy.abs(samples))) if samples.size else 0.0
    check(peak > 0.8, 'the siren is recorded at full scale from the sound card (the card at 100 %)',
          'peak %.3f' % peak)
    photos = wait_until(lambda: evidence() if len(evidence()) >= 2 else None, 30)
    if not check(photos, 'photographs from the camera are in the evidence folder', evidence()):
        diagnose_camera()
    if photos:
        show_photo(photos[0])
    requests = wait_until(lambda: ntfy.requests() if len(ntfy.requests()) >= 2 else None, 30) or ntfy.requests()
    first = requests[0] if requests else {}
    body = base64.b64decode(first.get('body', ''))
    check(first.get('path') == '/' + TOPIC and body.startswith(b'The charger was unplugged.') and
          header(first, 'Priority') == '5', 'the phone got the critical alert', '%s %r' % (first.get('path'), body))
    check(any(r['method'] == 'PUT' and base64.b64decode(r['body'])[:2] == b'\xff\xd8' for r in requests[1:]),
          'and a photograph with it')
    # GeoClue is installed, but no desktop registered a location agent for the owner here: it refuses Brelt, the
    # alert goes without a position, and the journal says why.
    log('the alert: %r' % body)
    why = wait_until(lambda: run(['journalctl', '-b', '--no-pager', '-o', 'cat', '-g',
                                  'Location unavailable: ']).stdout.strip(), 45)
    log('the journal: %s' % (why.splitlines()[-1] if why else None))
    check(b'Location unavailable.' in body and why, 'no location agent: the alert says the location is '
          'unavailable, and the journal why', why)
    time.sleep(1)
    locks.terminate()
    lock_signals = locks.communicate()[0]
    check(owner_session() and owner_session() in lock_signals, "logind was asked to lock the owner's session")
    # The owner is back and unlocks.
    owner_unlocks()
    check(brelt.wait_for('disarmed', 10), "the owner's unlock disarms", brelt.status())
    time.sleep(2)
    after = sink_state(sink)
    check(after == before, 'the sound card is back as the owner left it (volume and mute)', '%s → %s' % (before, after))
    quiet = record_speakers(1)
    check(quiet.size and float(numpy.max(numpy.abs(quiet))) < 0.01, 'the siren stopped')
    set_charger(True)
    wait_until(lambda: not on_battery(), 10)
    brelt.stop()
    ntfy.stop()


TETHER_SERIAL = 'BRELT-TETHER-0042'


def ask_host(request):
    """A request to the host's hands (tests/vm/host_power.py), on the third serial port."""
    run(['stty', '-F', '/dev/ttyS2', 'raw', '-echo'])
    with open('/dev/ttyS2', 'w') as f:
        f.write(request + '\n')


def tether_in_sysfs():
    for path in glob.glob('/sys/bus/usb/devices/*/serial'):
        try:
            with open(path) as f:
                if f.read().strip() == TETHER_SERIAL:
                    return os.path.dirname(path)
        except OSError:  # gone between the listing and the reading
            pass
    return None


def road_usb():
    """A USB keyboard on a cord, hot-added and pulled out through the host's QMP (the real xHCI, kernel and
    udev): arming waits for it, its removal fires the alarm and tells the phone."""
    ntfy = Ntfy()
    brelt = Brelt({'graceSeconds': 2, 'enabled.power': False, 'enabled.usb': True, 'enabled.alert': True,
                   'ntfyServer': ntfy.url, 'enabled.silenceAlert': False,
                   'usbDevice': {'vendor': '0627', 'product': '0001', 'serial': TETHER_SERIAL,
                                 'name': 'QEMU USB Keyboard', 'maker': 'QEMU'}})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    refused = brelt.ctl('arm')
    check(refused.returncode == 1 and 'Plug in QEMU USB Keyboard to arm' in refused.stderr,
          'arming is refused while the tether is not plugged in', refused.stderr.strip())
    ask_host('usb-plug tether ' + TETHER_SERIAL)
    device = wait_until(tether_in_sysfs, 30)
    if not check(device, 'the hot-added keyboard is on the guest\'s USB bus',
                 ' '.join(sorted(os.listdir('/sys/bus/usb/devices')))):
        return
    log('%s: removable %s, class %s' % (os.path.basename(device), open(device + '/removable').read().strip(),
                                        open(device + '/bDeviceClass').read().strip()))
    armed = wait_until(lambda: brelt.ctl('arm').returncode == 0, 20, 0.5)
    check(armed and brelt.status() == 'armed', 'with the tether in, it arms', brelt.status())
    watching = brelt.ctl('status').stdout
    check('watching: USB device QEMU USB Keyboard' in watching, 'breltctl status names the tether', watching)
    ask_host('usb-pull tether')
    check(wait_until(lambda: not tether_in_sysfs(), 30), 'the keyboard is gone from the bus')
    check(brelt.wait_for('grace', 10), 'pulling it out starts the grace period', brelt.status())
    ask_host('usb-plug tether ' + TETHER_SERIAL)
    check(brelt.wait_for('firing (usb)', 15), 'the alarm fires on the tether, though it came back in the grace',
          brelt.status())
    requests = wait_until(lambda: ntfy.requests() or None, 30) or []
    first = requests[0] if requests else {}
    check(base64.b64decode(first.get('body', '')).startswith(b'The USB device was pulled out.'),
          'the phone is told the USB device was pulled out', base64.b64decode(first.get('body', '')))
    owner_unlocks()
    check(brelt.wait_for('disarmed', 10), "the owner's unlock disarms", brelt.status())
    ask_host('usb-pull tether')
    wait_until(lambda: not tether_in_sysfs(), 30)
    brelt.stop()
    ntfy.stop()


def road_arm_on_lock():
    """The owner's screen locks (a lock screen tells logind): Brelt arms; the unlock disarms it."""
    brelt = Brelt({'enabled.armOnLock': True, 'graceSeconds': 2})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    set_locked_hint(True)
    check(brelt.wait_for('armed', 10), 'locking the screen arms it', brelt.status())
    watching = brelt.ctl('status').stdout
    check('watching: charger' in watching, 'with the owner\'s triggers', watching)
    set_locked_hint(False)
    check(brelt.wait_for('disarmed', 10), 'unlocking disarms it', brelt.status())
    brelt.stop()


def show_photo(path):
    """Hands one photograph to the host, which keeps it for a person to look at."""
    try:
        from PIL import Image
        picture = Image.open(path).convert('L')
        pixels = numpy.asarray(picture, dtype=numpy.float32)
        check(pixels.std() > 10, 'the photograph is not blank', 'std %.1f' % pixels.std())
    except ImportError:
        pass
    with open(path, 'rb') as f:
        data = base64.b64encode(f.read()).decode()
    print('photo-begin ' + os.path.basename(path))
    for i in range(0, len(data), 76):
        print('photo-data ' + data[i:i + 76])
    print('photo-end', flush=True)


def lid_road(setting):
    """Armed on the lid with logind's HandleLidSwitch=<setting>: a shut lid is Brelt's while it watches; once
    it lets go (disarmed in the countdown, or firing without keep-awake) with the lid still shut, the laptop
    sleeps exactly when logind's own setting would have it sleep."""
    logind_settings(HandleLidSwitch=setting, HandleLidSwitchExternalPower=setting)
    check(str(logind_manager_property('HandleLidSwitch')) == setting, 'logind is set to %s a shut lid' % setting,
          logind_manager_property('HandleLidSwitch'))
    should_sleep = setting == 'suspend'
    brelt = Brelt({'enabled.power': False, 'enabled.lid': True, 'graceSeconds': 5, 'enabled.siren': True})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    armed, said = brelt.arm()
    check(armed, 'breltctl arm arms it with the lid trigger', said)
    listed = inhibitors()
    check(re.search(r'Brelt.*handle-lid-switch.*block', listed, re.S) is not None,
          "logind lists Brelt's handle-lid-switch block while armed", listed)
    count = suspends()
    set_lid(True)
    check(wait_until(lambda: bool(logind_manager_property('LidClosed')), 10), 'logind sees the lid shut')
    check(brelt.wait_for('grace', 10), 'the shut lid starts the countdown', brelt.status())
    time.sleep(2)
    check(suspends() == count, 'the laptop stays awake while Brelt holds the lid')
    owner_unlocks()
    check(brelt.wait_for('disarmed', 10), 'the unlock disarms in the countdown, the lid still shut')
    slept = wait_until(lambda: suspends() > count, SLEEP_WAIT if should_sleep else 12)
    check(bool(slept) == should_sleep, 'then the laptop %s, as logind is set to' %
          ('sleeps' if should_sleep else 'stays awake'), 'suspends %d → %d' % (count, suspends()))
    time.sleep(6 if slept else 0)  # the host wakes it
    set_lid(False)
    check(wait_until(lambda: brelt.status() == 'disarmed', 30), 'Brelt is alive and answers')

    # Firing without keep-awake: Brelt lets go of the lid when the siren starts.
    brelt.stop()
    brelt = Brelt({'enabled.power': False, 'enabled.lid': True, 'graceSeconds': 0, 'enabled.siren': True})
    check(brelt.arm()[0], 'armed again, without a countdown')
    count = suspends()
    set_lid(True)
    check(brelt.wait_for('firing (lid)', 15), 'the shut lid fires the alarm', brelt.status())
    slept = wait_until(lambda: suspends() > count, SLEEP_WAIT if should_sleep else 15)
    check(bool(slept) == should_sleep, 'firing without keep-awake, the laptop %s, as logind is set to' %
          ('sleeps' if should_sleep else 'stays awake and keeps sounding'), 'suspends %d → %d' % (count, suspends()))
    time.sleep(6 if slept else 0)
    set_lid(False)
    owner_unlocks()
    check(brelt.wait_for('disarmed', 30), 'Brelt is alive and the unlock disarms')
    brelt.stop()
    logind_settings()


def road_lid():
    lid_road('suspend')


def road_lid_ignored():
    lid_road('ignore')


def road_keep_screaming():
    """Firing with the lid shut and "Keep screaming with the lid closed" on, where logind handles the lid: the
    laptop stays awake for the hold time, then sleeps."""
    hold = 30
    brelt = Brelt({'enabled.power': False, 'enabled.lid': True, 'graceSeconds': 0, 'enabled.keep-awake': True,
                   'lidHoldSeconds': hold})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    check(brelt.arm()[0], 'armed with the lid trigger')
    count = suspends()
    set_lid(True)
    check(brelt.wait_for('firing (lid)', 15), 'the shut lid fires the alarm', brelt.status())
    fired = time.monotonic()
    time.sleep(hold - 8)
    check(suspends() == count, 'the laptop stays awake with the lid shut while the siren sounds')
    check(wait_until(lambda: suspends() > count, SLEEP_WAIT), 'once the hold time is over, it sleeps',
          '%.0f s after firing' % (time.monotonic() - fired))
    time.sleep(6)
    set_lid(False)
    owner_unlocks()
    check(brelt.wait_for('disarmed', 20), 'after waking the unlock disarms')
    brelt.stop()


def road_keep_awake_helper():
    """Where another program handles the lid (Plasma's power management holds handle-lid-switch), keeping the
    siren audible takes the keep-awake rule, installed the way the owner installs it (the package's privileged
    step through pkexec). Brelt killed in the middle of a hold: its watchdog unmasks sleep at the deadline, on
    the real systemctl. Removing the package removes the rule and unmasks."""
    rule = '/etc/sudoers.d/brelt-disablesleep-%d' % OWNER_UID
    holder = subprocess.Popen(['systemd-inhibit', '--what=handle-lid-switch', '--who=PowerDevil',
                               '--why=KDE handles power events', '--mode=block', 'sleep', 'infinity'])
    wait_until(lambda: 'PowerDevil' in inhibitors(), 10)
    installed = as_owner(['pkexec', '/usr/libexec/brelt/install-sleep-rule'])
    check(installed.returncode == 0 and os.path.exists(rule), 'the privileged step installs the keep-awake rule',
          installed.stderr)
    check(run(['visudo', '-cq', '-f', rule]).returncode == 0, 'the rule passes visudo')
    hold = 30
    brelt = Brelt({'enabled.power': False, 'enabled.lid': True, 'graceSeconds': 0, 'lidHoldSeconds': hold})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        holder.terminate()
        return
    check(brelt.arm()[0], 'armed with the lid trigger')
    count = suspends()
    set_lid(True)
    check(brelt.wait_for('firing (lid)', 15), 'the shut lid fires the alarm', brelt.status())
    check(wait_until(sleep_targets_masked, 15), 'the hold masks the sleep targets',
          run(['systemctl', 'is-enabled', 'sleep.target']).stdout)
    fired = time.monotonic()
    pid = brelt.pid()
    os.kill(pid, signal.SIGKILL)
    check(wait_until(lambda: not brelt.alive(), 10), 'Brelt is killed in the middle of the hold')
    check(sleep_targets_masked(), 'sleep stays masked until the deadline')
    unmasked = wait_until(lambda: not sleep_targets_masked(), hold + 20)
    check(unmasked, 'the watchdog unmasks sleep at the deadline',
          '%.0f s after firing' % (time.monotonic() - fired))
    if not check(wait_until(lambda: suspends() > count, SLEEP_WAIT),
                 'and, the lid still shut, puts the laptop to sleep as logind is set to'):
        show('journal', ['journalctl', '-b', '--no-pager', '-n', '60', '-o', 'short-monotonic'])
    time.sleep(6)
    set_lid(False)
    holder.terminate()
    holder.wait()
    # Removing the package: every user's rule goes, and sleep is unmasked even if something left it masked.
    run(['systemctl', '--runtime', 'mask', 'sleep.target', 'suspend.target'])
    removed = run(['apt-get', 'remove', '-y', '-q', 'brelt'])
    check(removed.returncode == 0, 'the package is removed', removed.stdout[-500:])
    check(not os.path.exists(rule), 'its removal removes the rule')
    check(not sleep_targets_masked(), 'and unmasks the sleep targets')
    reinstalled = run(['apt-get', 'install', '-y', '-q', '--no-install-recommends', PAYLOAD + '/brelt.deb'])
    check(reinstalled.returncode == 0, 'and it installs again', reinstalled.stdout[-500:])


def capture_node():
    """vivid's video capture node (it also makes output, VBI, radio and SDR nodes)."""
    for node in sorted(glob.glob('/dev/video*')):
        info = run(['v4l2-ctl', '-d', node, '-D']).stdout
        caps = info.split('Device Caps', 1)[-1]
        if 'Video Capture' in caps and 'Video Output' not in caps:
            return node
    return None


def diagnose_camera():
    """What the owner's Brelt could see of the camera, for a failure's reader."""
    log('the ACLs of the video nodes name: %s' % {path: acl_users(path) for path in sorted(glob.glob('/dev/video*'))})
    out = run(['journalctl', '-b', '--no-pager', '-o', 'cat', '-n', '20', '-g', 'camera|photograph|frame'])
    log('--- what the journal says of the camera\n' + out.stdout + out.stderr)


def journal_count(text):
    return len(run(['journalctl', '-b', '--no-pager', '-o', 'cat', '-g', text]).stdout.strip().splitlines())


def camera_figures(brelt, what):
    """Resident memory and the libraries mapped, for the note; video frameworks must not be among them."""
    pid = brelt.pid()
    if not pid:
        return
    samples = []
    for _ in range(7):
        with open('/proc/%d/status' % pid) as f:
            samples += [int(line.split()[1]) / 1024 for line in f if line.startswith('VmRSS:')]
        time.sleep(1)
    samples.sort()
    with open('/proc/%d/maps' % pid) as f:
        libraries = {line.split()[-1] for line in f if '.so' in line}
    log('figure: resident memory %s: median %.1f MB (%.1f to %.1f over 7 s), %d libraries mapped' %
        (what, samples[len(samples) // 2], samples[0], samples[-1], len(libraries)))
    framework = sorted(l for l in libraries if re.search(r'libav(codec|format|util)|libgst|libopencv_videoio', l))
    check(not framework, 'no video framework is loaded (%s)' % what, framework)


def road_camera():
    """The camera read by Brelt's own V4L2 code, from vivid: arming does not wait for it, no video framework is
    loaded, it heals when another program lets go of it and after the device goes away and comes back, and the
    photographs are right."""
    node = capture_node()
    if not check(node, 'vivid has a capture node', run(['v4l2-ctl', '--list-devices']).stdout):
        return
    # Movement at 640 × 480; a long grace keeps a stray verdict from sounding the siren.
    brelt = Brelt({'enabled.power': False, 'enabled.motion': True, 'graceSeconds': 60, 'cameraDevice': node})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    stopped, back = journal_count('No frame from the camera'), journal_count('The camera delivers frames again')
    holder = subprocess.Popen(['v4l2-ctl', '-d', node, '--stream-mmap', '--stream-count=100000'],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    began = time.monotonic()
    brelt.ctl('status')
    asked = time.monotonic() - began
    began = time.monotonic()
    answer = brelt.ctl('arm')
    took = time.monotonic() - began
    log('figure: breltctl arm answered in %.0f ms, breltctl status in %.0f ms (emulated guest, the camera held '
        'by another program)' % (took * 1000, asked * 1000))
    check(answer.returncode == 0 and brelt.status() in ('armed', 'grace'), 'it arms while another program holds '
          'the camera', answer.stderr)
    check(wait_until(lambda: journal_count('No frame from the camera') > stopped, 20),
          'the owner is told the camera gives nothing')
    holder.terminate()
    holder.wait()
    check(wait_until(lambda: journal_count('The camera delivers frames again') > back, 20),
          'once the other program lets go, the camera delivers frames again')
    time.sleep(3)
    camera_figures(brelt, 'armed, watching movement at 640 × 480')
    stopped, back = journal_count('No frame from the camera'), journal_count('The camera delivers frames again')
    # vivid's disconnect acts as an unplugged USB camera until every handle on it is closed: a handle of the
    # road's own keeps it unplugged (Brelt closing its own would otherwise bring it back within a reopening).
    unplugged = os.open(node, os.O_RDWR | os.O_NONBLOCK)
    set_control = run(['v4l2-ctl', '-d', node, '--set-ctrl', 'disconnect=1'])
    check(set_control.returncode == 0, "vivid's disconnect is pressed", set_control.stderr)
    check(wait_until(lambda: journal_count('No frame from the camera') > stopped, 20),
          'the camera unplugged: the owner is told')
    os.close(unplugged)
    check(wait_until(lambda: journal_count('The camera delivers frames again') > back, 30),
          'and it heals by itself when the device is back')
    owner_unlocks()
    check(brelt.wait_for('disarmed', 15), 'the unlock disarms', brelt.status())
    brelt.stop()

    # Photographs at 1280 × 720.
    clear_evidence()
    brelt = Brelt({'graceSeconds': 0, 'enabled.snapshot': True, 'cameraDevice': node})
    check(brelt.arm()[0], 'armed on the charger, with photographs')
    time.sleep(3)
    camera_figures(brelt, 'armed, photographs at 1280 × 720')
    set_charger(False)
    check(brelt.wait_for('firing (power)', 15), 'the alarm fires', brelt.status())
    photos = wait_until(lambda: evidence() if len(evidence()) >= 2 else None, 30)
    if not check(photos, 'photographs from the camera are in the evidence folder', evidence()):
        diagnose_camera()
    if photos:
        try:
            from PIL import Image
            size = Image.open(photos[-1]).size
            check(size == (1280, 720), 'a photograph is 1280 × 720', size)
        except ImportError:
            pass
        show_photo(photos[-1])
    set_charger(True)
    owner_unlocks()
    check(brelt.wait_for('disarmed', 15), 'the unlock disarms', brelt.status())
    brelt.stop()


def road_sleep():
    """Firing without keep-awake, the owner puts the laptop to sleep: the phone hears of it before it sleeps,
    and the went-silent message stays on the server, so a laptop that does not come back is still reported.
    Armed, logind's idle suspend is held off."""
    ntfy = Ntfy()
    brelt = Brelt({'graceSeconds': 0, 'enabled.alert': True, 'ntfyServer': ntfy.url, 'silenceMinutes': 10})
    if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
        return
    check(brelt.arm()[0], 'armed on the charger')
    scheduled = wait_until(lambda: [r for r in ntfy.requests()
                                    if r['method'] == 'POST' and '/brelt-silent-' in r['path']], 20)
    check(scheduled and header(scheduled[0], 'In') == '10m',
          'the went-silent message is scheduled on the server, 10 minutes ahead', brelt.ctl('status').stdout)
    status = brelt.ctl('status').stdout
    check('went-silent alert: scheduled, due at ' in status, 'breltctl status says when it is due', status)
    set_charger(False)
    check(brelt.wait_for('firing (power)', 15), 'the alarm fires', brelt.status())
    wait_until(lambda: any(r['path'] == '/' + TOPIC for r in ntfy.requests()), 20)
    # The laptop does not come back within reach: after the wake, Brelt cannot push the message forward.
    unreachable = {'paths': {'brelt-silent': {'status': 503}}}
    with open(ntfy.script, 'w') as f:
        json.dump(unreachable, f)
    count = suspends()
    # As the desktop asks for it (its power menu runs in the owner's user manager).
    asked = as_owner(['systemd-run', '--user', '--pipe', '--quiet', '--wait', 'busctl', 'call', '--system',
                      'org.freedesktop.login1', '/org/freedesktop/login1', 'org.freedesktop.login1.Manager',
                      'Suspend', 'b', 'false'])
    if logind_version() >= 257:
        # logind 257 holds a block inhibitor against the user who took it too (older ones let that user's own
        # requests through): armed, the owner's suspend is refused like anybody's; the owner who means it
        # disarms first. The sleep that the rest of the road needs is asked for past the block, as root (whom
        # the guest's polkit allows that, as an administrator's password would).
        check(asked.returncode != 0 and wait_until(lambda: suspends() > count, 5) is False,
              'logind 257 refuses the owner\'s suspend while Brelt holds its block', asked.stderr.strip())
        asked = run(['systemctl', 'suspend', '--ignore-inhibitors'])
    if not check(wait_until(lambda: suspends() > count, SLEEP_WAIT), 'the suspend goes ahead', asked.stderr):
        show('journal', ['journalctl', '-b', '--no-pager', '-n', '60', '-o', 'short-monotonic'])
    time.sleep(6)
    notices = [r for r in ntfy.requests() if b'went to sleep' in base64.b64decode(r['body'])]
    check(notices, 'the phone got the sleep notice', [base64.b64decode(r['body'])[:60] for r in ntfy.requests()])
    # Only now the server's clock runs 60 times faster, so that the delay ends in seconds, not minutes: sped up
    # from before the sleep, the delay could end before a slow guest had even gone to sleep.
    with open(ntfy.script, 'w') as f:
        json.dump(dict(unreachable, speed=60), f)
    silent = wait_until(lambda: [r for r in ntfy.requests() if r['method'] == 'DELIVER'], 40) or []
    check(len(silent) == 1 and b' went silent at ' in base64.b64decode(silent[0]['body']),
          'then the server delivered the went-silent message', [(r['method'], r['path'][-20:]) for r in ntfy.requests()])
    if notices and silent:
        check(silent[0]['received'] > notices[0]['received'], 'after the sleep notice')
    entry = run(['journalctl', '-k', '-o', 'json', '--no-pager', '-g', 'PM: suspend entry']).stdout.strip()
    entries = [json.loads(line) for line in entry.splitlines() if line.startswith('{')]
    if notices and entries:
        slept = int(entries[-1]['__REALTIME_TIMESTAMP']) / 1e6
        sent = notices[0].get('received', 0)
        check(sent and sent <= slept, 'the notice arrived before the laptop slept', '%.2f vs %.2f' % (sent, slept))
    set_charger(True)
    owner_unlocks()
    check(brelt.wait_for('disarmed', 20), 'the unlock disarms after the wake')
    brelt.stop()
    ntfy.stop()
    # Idle: logind suspends an idle laptop by itself, unless Brelt is armed. Armed first: logind counts the
    # idle time from its restart, and on a busy host starting Brelt and arming it can take longer than that.
    brelt = Brelt({'graceSeconds': 0})
    check(brelt.arm()[0], 'armed again')
    logind_settings(IdleAction='suspend', IdleActionSec='15s')
    count = suspends()
    time.sleep(35)
    check(suspends() == count, 'armed, logind\'s idle suspend is held off')
    owner_unlocks()
    brelt.wait_for('disarmed', 10)
    check(wait_until(lambda: suspends() > count, 60), 'disarmed, the idle laptop sleeps as logind is set to')
    time.sleep(6)
    brelt.stop()
    logind_settings()


WIFI_POLICY = '/etc/dbus-1/system.d/brelt-road-wifi.conf'
GEOCLUE_CONF = '/etc/geoclue/geoclue.conf'
ROAD_AGENT = 'brelt-road-agent'


class WifiWorld:
    """The Wi-Fi networks around the laptop and the geolocation service that places them (wifi_world.py), and
    GeoClue set up to use them: its Wi-Fi source asks this service, a network route makes GeoClue count the
    laptop as online, and the owner's location agent (as a desktop shell is one) is registered."""

    def __init__(self):
        with open(WIFI_POLICY, 'w') as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    '<busconfig><policy user="root"><allow own="fi.w1.wpa_supplicant1"/></policy>\n'
                    '<policy context="default"><allow send_destination="fi.w1.wpa_supplicant1"/></policy>'
                    '</busconfig>\n')
        run(['dbus-send', '--system', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
             'org.freedesktop.DBus.ReloadConfig'])
        self.dir = tempfile.mkdtemp()
        self.records = os.path.join(self.dir, 'records')
        self.process = subprocess.Popen(['python3', PAYLOAD + '/wifi_world.py', self.records],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline() or 0)
        with open(GEOCLUE_CONF) as f:
            self.conf = f.read()
        conf = re.sub(r'^whitelist=(.*)$', r'whitelist=\1;' + ROAD_AGENT, self.conf, flags=re.M)
        conf = re.sub(r'^\[wifi\]$', '[wifi]\nurl=http://127.0.0.1:%d/v1/geolocate' % self.port, conf, flags=re.M)
        with open(GEOCLUE_CONF, 'w') as f:
            f.write(conf)
        run(['systemctl', 'stop', 'geoclue.service'])
        # GeoClue asks its web service only while the laptop is online, which GLib decides from a default route.
        run(['ip', 'route', 'add', 'default', 'dev', 'lo'])
        self.agent_log = os.path.join(self.dir, 'agent')
        open(self.agent_log, 'w').close()
        os.chown(self.agent_log, OWNER_UID, -1)
        os.chmod(self.dir, 0o755)
        self.agent = start_owner_scope('geoclue-agent', ['python3', PAYLOAD + '/geoclue_agent.py', ROAD_AGENT,
                                                         'allow', self.agent_log])
        self.ready = wait_until(lambda: 'ready' in self.agent_lines(), 60)

    def agent_lines(self):
        with open(self.agent_log) as f:
            return f.read().splitlines()

    def entries(self):
        try:
            with open(self.records) as f:
                return [json.loads(line) for line in f]
        except OSError:
            return []

    def answers(self):
        return [e for e in self.entries() if e.get('status') == 200]

    def move(self):
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        run(['pkill', '-u', OWNER, '-f', 'geoclue_agent.py'])
        self.process.terminate()
        self.process.wait()
        run(['ip', 'route', 'del', 'default', 'dev', 'lo'])
        with open(GEOCLUE_CONF, 'w') as f:
            f.write(self.conf)
        run(['systemctl', 'stop', 'geoclue.service'])
        os.unlink(WIFI_POLICY)
        run(['dbus-send', '--system', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
             'org.freedesktop.DBus.ReloadConfig'])


def ntfy_texts(ntfy):
    return [base64.b64decode(r['body']).decode('utf-8', 'replace') for r in ntfy.requests()
            if r['method'] in ('POST', 'PUT') and r.get('body') and base64.b64decode(r['body'])[:2] != b'\xff\xd8']


def road_location():
    """Armed, Brelt asks the real GeoClue where the laptop is (its Wi-Fi source, the networks around and the
    service that places them); the alarm's alert carries that position and a map link, and once the laptop is
    carried to other networks, one follow-up says where it is now."""
    version = run(['dpkg-query', '-W', '-f=${Version}', 'geoclue-2.0']).stdout
    log('GeoClue %s' % version)
    if not check(version, 'GeoClue is installed'):
        return
    world = WifiWorld()
    ntfy = Ntfy()
    brelt = None
    try:
        if not check(world.port and world.ready, 'the location agent is registered with GeoClue',
                     world.agent_lines()):
            return
        brelt = Brelt({'graceSeconds': 0, 'enabled.alert': True, 'ntfyServer': ntfy.url,
                       'enabled.silenceAlert': False, 'enabled.siren': False, 'enabled.snapshot': False,
                       'includeLocation': True})
        if not check(brelt.up, 'Brelt answers on the session bus, disarmed', brelt.status()):
            return
        check(not world.answers(), 'disarmed, nothing asks where the laptop is', world.entries())
        armed, said = brelt.arm()
        check(armed, 'breltctl arm arms it', said)
        # GeoClue asks the service within seconds of Brelt's start; the position then reaches Brelt at once.
        check(wait_until(world.answers, 60), 'armed, GeoClue asked the service where its networks are',
              world.entries())
        time.sleep(3)
        set_charger(False)
        check(brelt.wait_for('firing (power)', 15), 'the alarm fires on the charger', brelt.status())
        first = wait_until(lambda: [r for r in ntfy.requests() if r['method'] in ('POST', 'PUT')], 30) or []
        alert = base64.b64decode(first[0]['body']).decode() if first else ''
        log('the alert as the ntfy stand-in received it: %r, Click: %s, Actions: %s' % (
            alert, header(first[0], 'Click') if first else None, header(first[0], 'Actions') if first else None))
        check(alert.startswith('The charger was unplugged. Near 48.8584, 2.2945 (within 40 m, '),
              'the alert says where the laptop is, from GeoClue', alert)
        click = header(first[0], 'Click') if first else ''
        check(click and 'openstreetmap.org' in click and '48.8584' in click and '2.2945' in click,
              'with the map as the notification\'s click', click)
        check('Show on map' in (header(first[0], 'Actions') or '') if first else False, 'and a "Show on map" button')
        world.move()
        # The next scan finds the new networks (GeoClue scans every 10 s); a follow-up goes a minute after the
        # alert at the earliest.
        moved = wait_until(lambda: [t for t in ntfy_texts(ntfy) if 'moved' in t], 120) or []
        log('follow-up: %r' % (moved[0] if moved else None))
        check(moved and 'now near 48.8606, 2.3376 (within 30 m' in moved[0],
              'carried to other networks, a follow-up says where it is now', ntfy_texts(ntfy))
        time.sleep(10)
        check(len([t for t in ntfy_texts(ntfy) if 'moved' in t]) == 1, 'and only one',
              ntfy_texts(ntfy))
        # GeoClue asks the agent whether location is on for the owner, and about single applications only when
        # they are sandboxed: Brelt from its package is not asked about.
        asked = [line for line in world.agent_lines() if line.startswith('asked')]
        log('the agent was %s' % ('asked: ' + asked[0] if asked else 'not asked about Brelt'))
        owner_unlocks()
        check(brelt.wait_for('disarmed', 15), "the owner's unlock disarms", brelt.status())
        stopped = wait_until(lambda: 'false' in run(['busctl', 'get-property', 'org.freedesktop.GeoClue2',
                                                     '/org/freedesktop/GeoClue2/Manager',
                                                     'org.freedesktop.GeoClue2.Manager', 'InUse']).stdout, 20)
        check(stopped, 'disarmed, Brelt no longer asks GeoClue')
    finally:
        set_charger(True)
        if brelt:
            brelt.stop()
        ntfy.stop()
        world.stop()


ROADS = {
    'devices': road_devices,
    'charger': road_charger,
    'usb': road_usb,
    'camera': road_camera,
    'arm-on-lock': road_arm_on_lock,
    'lid': road_lid,
    'lid-ignored': road_lid_ignored,
    'keep-screaming': road_keep_screaming,
    'keep-awake-helper': road_keep_awake_helper,
    'sleep': road_sleep,
    'location': road_location,
}


def main():
    names = sys.argv[1:] or list(ROADS)
    started = time.monotonic()
    if start_session_services():
        for name in names:
            print('road %s' % name, flush=True)
            road_started = time.monotonic()
            try:
                ROADS[name]()
            except Exception:  # a road that breaks is a failure, and the others still run
                check(False, 'road %s ran to its end' % name, traceback.format_exc())
            print('road %s took %.0f s' % (name, time.monotonic() - road_started), flush=True)
    print('roads took %.0f s' % (time.monotonic() - started))
    print('%d passed, %d failed' % (passed, failed), flush=True)


if __name__ == '__main__':
    main()
