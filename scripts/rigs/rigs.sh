# SPDX-License-Identifier: GPL-3.0-or-later
# Real services for the tests, each started in a private temp tree and stopped again by PID.
# Source this file, call rigs_init, then the rig_* functions you need; rigs_stop runs on exit.

RIGS_PY=/usr/bin/python3   # Debian's modules (dbusmock, numpy) live with the system interpreter.
RIGS_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

rigs_init() {
  RIG_DIR=$(mktemp -d /tmp/brelt-rigs.XXXXXX)
  RIG_PIDS=()
  export HOME="$RIG_DIR/home" XDG_RUNTIME_DIR="$RIG_DIR/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  # Widgets render offscreen unless a rig provides a display.
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  unset DISPLAY WAYLAND_DISPLAY
  trap rigs_stop EXIT
  trap 'exit 130' INT TERM
}

rigs_stop() {
  local i
  for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${RIG_PIDS[$i]}" 2>/dev/null || true
  done
  for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do
    wait "${RIG_PIDS[$i]}" 2>/dev/null || true
  done
  RIG_PIDS=()
  if [ -n "${RIG_DIR:-}" ] && [ -d "$RIG_DIR" ]; then
    rm -rf "$RIG_DIR"
  fi
}

rig_wait() { # rig_wait <what> <seconds> <command...>
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "rigs: $what did not come up within ${limit}s" >&2
      return 1
    fi
    sleep 0.05
  done
}

rig_bus() { # rig_bus <name>: a private dbus-daemon; its address is left in RIG_BUS_ADDRESS
  local name=$1
  dbus-daemon --session --nofork --print-address=3 3>"$RIG_DIR/$name.addr" >"$RIG_DIR/$name-bus.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait "$name bus" 10 test -s "$RIG_DIR/$name.addr" || return 1
  RIG_BUS_ADDRESS=$(head -1 "$RIG_DIR/$name.addr")
}

# A private system bus with mocked logind (session c1, GetSessionByPID), UPower (on AC power) and a GeoClue
# stand-in (no position until a test moves it).
rig_system_bus() {
  rig_bus system || return 1
  export DBUS_SYSTEM_BUS_ADDRESS=$RIG_BUS_ADDRESS
  "$RIGS_PY" -m dbusmock --system --template logind >"$RIG_DIR/logind.log" 2>&1 &
  RIG_PIDS+=($!)
  "$RIGS_PY" -m dbusmock --system --template upower -p '{"OnBattery": false}' >"$RIG_DIR/upower.log" 2>&1 &
  RIG_PIDS+=($!)
  "$RIGS_PY" -m dbusmock --system --template "$RIGS_SOURCE/tests/support/geoclue_template.py" \
    >"$RIG_DIR/geoclue.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait "GeoClue stand-in" 20 gdbus introspect --system -d org.freedesktop.GeoClue2 \
    -o /org/freedesktop/GeoClue2/Manager || return 1
  rig_wait "UPower mock" 20 gdbus introspect --system -d org.freedesktop.UPower -o /org/freedesktop/UPower || return 1
  rig_wait "logind mock" 20 gdbus introspect --system -d org.freedesktop.login1 -o /org/freedesktop/login1 || return 1
  local L="gdbus call --system -d org.freedesktop.login1"
  $L -o /org/freedesktop/login1 -m org.freedesktop.DBus.Mock.AddSession c1 seat0 0 root true >/dev/null
  $L -o /org/freedesktop/login1 -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager \
    GetSessionByPID u o 'ret = "/org/freedesktop/login1/session/c1"' >/dev/null
}

# A private session bus with gnome-keyring's Secret Service, its login collection unlocked.
rig_session_bus() {
  rig_bus session || return 1
  export DBUS_SESSION_BUS_ADDRESS=$RIG_BUS_ADDRESS
  export BRELT_RIG_KEYRING_PASSWORD=${BRELT_RIG_KEYRING_PASSWORD:-rig}
  printf "%s" "$BRELT_RIG_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$RIG_DIR/keyring.log" 2>&1 &
  RIG_PIDS+=($!)
  # The service answers before the login collection exists; wait for the default alias to point at it.
  rig_wait "Secret Service" 20 rig_keyring_ready || return 1
}

rig_keyring_ready() {
  # Never call the service before our daemon owns its name: the call would start a second, locked keyring.
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.secrets 2>/dev/null | grep -q true &&
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
      -m org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q collection/login
}

# A PulseAudio daemon with two null sinks: built-in "speakers" (48 kHz) and the default "headphones" (44.1 kHz).
rig_pulseaudio() {
  cat >"$RIG_DIR/test.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers norewinds=1 rate=48000 sink_properties="device.form_factor=internal device.bus=pci device.description=Speakers"
load-module module-null-sink sink_name=headphones norewinds=1 rate=44100 sink_properties="device.form_factor=headphone device.bus=usb device.description=Headphones"
set-default-sink headphones
PA
  pulseaudio -n -F "$RIG_DIR/test.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$RIG_DIR/pulseaudio.log" >/dev/null 2>&1 &
  RIG_PIDS+=($!)
  rig_wait "PulseAudio" 20 pactl info || return 1
}

# An X server for the clipboard and the tray.
rig_xvfb() {
  # Xvfb picks a free display itself and writes its number once it accepts clients (-displayfd): a fixed
  # number could answer from another server, or from one still going away, on a busy machine.
  local number="$RIG_DIR/xvfb.display"
  if [ -n "${BRELT_RIG_DISPLAY:-}" ]; then
    Xvfb "$BRELT_RIG_DISPLAY" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" >"$RIG_DIR/xvfb.log" 2>&1 &
  else
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" >"$RIG_DIR/xvfb.log" 2>&1 &
  fi
  local pid=$!
  RIG_PIDS+=($pid)
  rig_wait "Xvfb" 60 rig_xvfb_ready "$number" "$pid" || {
    cat "$RIG_DIR/xvfb.log" >&2
    return 1
  }
  export DISPLAY=":$(head -n 1 "$number")"
  # Answering clients, and ours: the server that wrote the number is the one that answers.
  rig_wait "Xvfb on $DISPLAY" 60 xdpyinfo -display "$DISPLAY" || return 1
}

rig_xvfb_ready() { # <number file> <pid>: the number is written (and the server still runs)
  kill -0 "$2" 2>/dev/null && grep -q '^[0-9]' "$1" 2>/dev/null
}

# A system tray on the rig's display (run rig_xvfb first).
rig_tray() {
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    --transparent false --expand false --SetDockType true >"$RIG_DIR/trayer.log" 2>&1 &
  local pid=$!
  RIG_PIDS+=($pid)
  # Ready when it owns the screen's system-tray selection (where icons dock), however long a loaded machine
  # takes; a tray that has exited is not waited for.
  local deadline=$((SECONDS + 120))
  until rig_tray_ready; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "rigs: the tray did not come up on $DISPLAY" >&2
      cat "$RIG_DIR/trayer.log" >&2
      return 1
    fi
    sleep 0.1
  done
}

rig_tray_ready() {
  xdotool search --class trayer >/dev/null 2>&1 &&
    "$RIGS_PY" -c 'import sys, ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)'
}

# PipeWire with WirePlumber and its PulseAudio server, in place of PulseAudio, with the same two null sinks.
rig_pipewire() {
  export XDG_STATE_HOME="$HOME/.local/state"
  mkdir -p "$XDG_STATE_HOME"
  pipewire >"$RIG_DIR/pipewire.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait "PipeWire" 20 test -S "$XDG_RUNTIME_DIR/pipewire-0" || return 1
  wireplumber >"$RIG_DIR/wireplumber.log" 2>&1 &
  RIG_PIDS+=($!)
  # Made before pipewire-pulse starts: it gives up when a client has made the folder first.
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR/pulse"
  pipewire-pulse >"$RIG_DIR/pipewire-pulse.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait "pipewire-pulse" 20 rig_pipewire_pulse_ready || return 1
  pactl load-module module-null-sink sink_name=speakers norewinds=1 rate=48000 \
    sink_properties='"device.form_factor=internal device.bus=pci device.description=Speakers"' >/dev/null
  pactl load-module module-null-sink sink_name=headphones norewinds=1 rate=44100 \
    sink_properties='"device.form_factor=headphone device.bus=usb device.description=Headphones"' >/dev/null
  rig_wait "null sinks" 20 rig_sinks_ready || return 1
  pactl set-default-sink headphones
  rig_wait "default sink" 20 rig_default_is headphones || return 1
}

rig_pipewire_pulse_ready() {
  pactl info 2>/dev/null | grep -q "on PipeWire"
}

rig_sinks_ready() {
  pactl list short sinks | grep -q speakers && pactl list short sinks | grep -q headphones
}

rig_default_is() {
  [ "$(pactl get-default-sink 2>/dev/null)" = "$1" ]
}
