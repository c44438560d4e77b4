#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, its keyrings in a
# throwaway home, so that tests meet a real Secret Service without touching the user's own.
# Exits 77 (skipped) when the session or the keyring cannot start.
set -uo pipefail
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed, so no Secret Service can be started" >&2
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" "$home/data" "$home/config"
chmod 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export QV_SECRET_SERVICE_TEST=1
unset DBUS_SESSION_BUS_ADDRESS
# dbus-daemon's complaints about the transient service folder and fd limits are noise here.
dbus-run-session -- bash -c '
  printf "qv-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      "$@"
      exit $?
    fi
    kill -0 $keyring 2>/dev/null || break
    sleep 0.1
  done
  echo "SKIPPED: gnome-keyring-daemon did not come up in the private session" >&2
  exit 77' qv-keyring "$@" 2>&1 | grep -v -e "Unable to set up transient service directory" -e "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
