# SPDX-License-Identifier: GPL-3.0-or-later
# What the desktop-session rigs (gnome-session, plasma-session) share: a user of their own and a temp tree
# for them, both buses as that user with mocked logind (session c1) and UPower on the system one, the keyring,
# and stopping everything again. Source it as root, call session_user_init, define `run` (a command as that
# user with env_of_user, which the functions here use), then session_user_buses and session_user_keyring.
# Sets: user, uid, T (the temp tree), home, SYSBUS, BUS, pids (stopped last to first on exit).
# A script may define session_before_stop, run first on exit while the session is still there.

source "$(dirname "${BASH_SOURCE[0]}")/rigs.sh" # rig_wait

session_user_init() { # session_user_init <user name>
  user=$1
  # BRELT_RIG_UID: a user id the caller knows to be free on the machine (a root of another release knows only its
  # own users, and the rig stops every process of its user's id when it ends).
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash ${BRELT_RIG_UID:+--uid "$BRELT_RIG_UID"} "$user"
  uid=$(id -u "$user")
  T=$(mktemp -d "/tmp/$user.XXXXXX")
  chmod 755 "$T"
  pids=()
  home="$T/home"
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$T/run"
  chmod 700 "$T/run"
  SYSBUS="unix:path=$T/run/system_bus"
  BUS="unix:path=$T/run/bus"
  trap session_user_stop EXIT
  trap 'exit 130' INT TERM
}

session_user_stop() {
  local i
  if declare -F session_before_stop >/dev/null; then session_before_stop; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null || true; done
  # Whatever the session started itself (portals, settings daemons) goes with the user.
  pkill -KILL -u "$user" 2>/dev/null || true
  rm -rf "$T"
}

# Both buses belong to the user (a bus lets in only its own user); the system one carries what the desktop and
# Brelt ask of the system, mocked: logind with the user's session c1, UPower with the given properties.
session_user_buses() { # session_user_buses <UPower properties as JSON>
  run dbus-daemon --session --nofork --address="$SYSBUS" >"$T/system-bus.log" 2>&1 &
  pids+=($!)
  run dbus-daemon --session --nofork --address="$BUS" >"$T/session-bus.log" 2>&1 &
  pids+=($!)
  rig_wait "the buses" 10 test -S "$T/run/system_bus" -a -S "$T/run/bus"
  run /usr/bin/python3 -m dbusmock --system --template logind >"$T/logind.log" 2>&1 &
  pids+=($!)
  run /usr/bin/python3 -m dbusmock --system --template upower -p "$1" >"$T/upower.log" 2>&1 &
  pids+=($!)
  rig_wait "logind" 20 session_system_call -d org.freedesktop.login1 -o /org/freedesktop/login1 \
    -m org.freedesktop.DBus.Peer.Ping
  rig_wait "UPower" 20 session_system_call -d org.freedesktop.UPower -o /org/freedesktop/UPower \
    -m org.freedesktop.DBus.Peer.Ping
  local L=(-d org.freedesktop.login1 -o /org/freedesktop/login1)
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddSession c1 seat0 "$uid" "$user" true >/dev/null
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager \
    GetSessionByPID u o 'ret = "/org/freedesktop/login1/session/c1"' >/dev/null
  # The user's graphical session, which a shell that finds no XDG_SESSION_ID (gnome-session does not pass it on)
  # takes for its lock screen through the caller's own user, "self" (GNOME 43); GNOME 48 reads the user's object
  # too, which the mock's GetUser never gives (it adds the number to a string).
  local c1="('c1', objectpath '/org/freedesktop/login1/session/c1')"
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager \
    GetUser u o 'ret = "/org/freedesktop/login1/user/%d" % args[0]' >/dev/null
  session_system_call -d org.freedesktop.login1 -o "/org/freedesktop/login1/user/$uid" \
    -m org.freedesktop.DBus.Properties.Set org.freedesktop.login1.User Display "<$c1>" >/dev/null
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddObject /org/freedesktop/login1/user/self \
    org.freedesktop.login1.User "{'Display': <$c1>, 'Sessions': <[$c1]>, 'Name': <'$user'>, 'UID': <uint32 $uid>,
    'State': <'active'>}" '@a(ssss) []' >/dev/null
  # logind's names for the caller's own session: GetSession("auto") answers with the session's own path (Plasma 6's
  # lock screen listens there), and GNOME 48 reads the id of the object at session/auto.
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager \
    GetSession s o 'ret = "/org/freedesktop/login1/session/" + ("c1" if args[0] in ("auto", "self") else args[0])' >/dev/null
  session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddObject /org/freedesktop/login1/session/auto \
    org.freedesktop.login1.Session "{'Id': <'c1'>}" '@a(ssss) []' >/dev/null
  # What loginctl lock-session and unlock-session ask: logind passes them to the session as its Lock and Unlock
  # signals, which the desktop's lock screen answers.
  local verb
  for verb in Lock Unlock; do
    session_system_call "${L[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager \
      "${verb}Session" s '' "objects['/org/freedesktop/login1/session/' + args[0]].EmitSignal('org.freedesktop.login1.Session', '$verb', '', [])" >/dev/null
  done
}

session_system_call() { run gdbus call -a "$SYSBUS" "$@"; }

# PipeWire and WirePlumber, as a session has them (mutter's screen casts and remote-desktop pointer need them);
# with "pulse", also their PulseAudio server.
session_user_pipewire() { # session_user_pipewire [pulse]
  mkdir -p "$home/.local/state" "$T/run/pulse"
  chmod 700 "$T/run/pulse"
  chown "$user:$user" "$home/.local/state" "$T/run/pulse"
  run env XDG_STATE_HOME="$home/.local/state" pipewire >"$T/pipewire.log" 2>&1 &
  pids+=($!)
  rig_wait "PipeWire" 20 test -S "$T/run/pipewire-0"
  run env XDG_STATE_HOME="$home/.local/state" wireplumber >"$T/wireplumber.log" 2>&1 &
  pids+=($!)
  [ "${1:-}" = pulse ] || return 0
  run env XDG_STATE_HOME="$home/.local/state" pipewire-pulse >"$T/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  rig_wait "PipeWire's PulseAudio server" 20 session_user_pulse_ready
}

session_user_pulse_ready() { run pactl info 2>/dev/null | grep -q 'on PipeWire'; }

# The keyring, unlocked, started before anything could start a second, locked one.
session_user_keyring() {
  echo -n brelt | run gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
  pids+=($!)
}
