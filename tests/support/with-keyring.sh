#!/usr/bin/env bash
# Runs a command against a keyring of its own: a private D-Bus session bus with a real
# gnome-keyring-daemon (secrets component only) whose login keyring is created unlocked
# with an empty password. HOME and the XDG folders point into a fresh temporary folder,
# so the user's real keyring and settings are never touched. The command sees
# INKORY_TEST_KEYRING=1; tests that need the keyring skip themselves without it.
#
#   tests/support/with-keyring.sh <command> [args...]
#
# Exits with the command's status (125 when the keyring cannot be set up). The daemon
# is stopped and the folder removed on every way out, signals included.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-keyring: $tool is missing (tools/debian-packages.txt: dbus, gnome-keyring)" >&2
    exit 125
  fi
done

if [ "${1-}" != "--inside-session" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/inkory-keyring.XXXXXX")
  session=
  cleanup() {
    # A signal ends the whole session: bus, daemon and command are one process group.
    if [ -n "$session" ]; then
      kill -TERM -- "-$session" 2>/dev/null || true
      wait "$session" 2>/dev/null || true
    fi
    # Normally the daemon is stopped inside the session; this catches a stray one.
    if [ -f "$root/daemon.pid" ]; then
      kill "$(cat "$root/daemon.pid")" 2>/dev/null || true
    fi
    rm -rf "$root"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  mkdir -m 700 "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
  export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config \
    XDG_CACHE_HOME=$root/cache XDG_RUNTIME_DIR=$root/runtime INKORY_KEYRING_ROOT=$root
  # No display: an unexpected prompt fails at once instead of waiting on a screen.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  # In the background and waited for, so that a signal is handled at once (bash runs
  # traps only between commands); setsid makes it a process group of its own.
  setsid dbus-run-session -- "${BASH:-bash}" "$0" --inside-session "$@" &
  session=$!
  status=0
  wait "$session" || status=$?
  session=
  exit "$status"
fi

# Inside the private session bus.
shift
root=$INKORY_KEYRING_ROOT
stop_daemon() {
  if [ -f "$root/daemon.pid" ]; then
    pid=$(cat "$root/daemon.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    rm -f "$root/daemon.pid"
  fi
}
trap stop_daemon EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# An empty line is the empty password; the login keyring is created with it, unlocked.
echo "" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$root/daemon.out" 2>"$root/daemon.err" &
echo $! >"$root/daemon.pid"

# Wait until the daemon owns the Secret Service name: a client that came earlier would
# have the bus start a second, locked daemon. A minute at most: a loaded machine may take
# seconds to start it.
owned=false
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    owned=true
    break
  fi
  kill -0 "$(cat "$root/daemon.pid")" 2>/dev/null || break
  sleep 0.02
done
if [ "$owned" != true ]; then
  echo "with-keyring: gnome-keyring-daemon did not start" >&2
  cat "$root/daemon.err" >&2 || true
  exit 125
fi

export INKORY_TEST_KEYRING=1
status=0
"$@" || status=$?
exit "$status"
