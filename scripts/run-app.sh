#!/usr/bin/env bash
# Starts the application's window (under a virtual display when the session has none).
#
# Without QUORVANE_API_BASE the application runs against the fake platform on loopback (started
# here and stopped when the application ends), so the whole application can be tried without the
# real platform; with QUORVANE_API_BASE set it runs against that platform.
set -euo pipefail
build=$1
app=("$build/bin/quorvane-desktop" "${@:2}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-app: no display; running under Xvfb, where the window is not visible" >&2
  app=(xvfb-run -a "${app[@]}")
fi

if [ -n "${QUORVANE_API_BASE:-}" ]; then
  exec "${app[@]}"
fi

fake="$build/bin/qv-fake-platform"
if [ ! -x "$fake" ]; then
  echo "run-app: $fake is missing (build with the tests enabled) and QUORVANE_API_BASE is unset" >&2
  exit 1
fi
out=$(mktemp)
"$fake" --port 0 >"$out" &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ "$(wc -l <"$out")" -ge 4 ] && break
  kill -0 "$fake_pid" 2>/dev/null || { echo "run-app: the fake platform did not start" >&2; exit 1; }
  sleep 0.05
done
base=$(sed -n 1p "$out")
site=$(sed -n 's/^web site: //p' "$out")
echo "Fake platform at $base (QUORVANE_API_BASE unset)." >&2
sed -n 's/^demo sign-in: /Demo sign-in: /p' "$out" >&2
sed -n 's/^demo phone: \(.*\)/Demo phone sign-in: \1 (the code it "sends" is printed here)/p' "$out" >&2
export QUORVANE_API_BASE="$base" QUORVANE_WEB_ORIGIN="$site"
"${app[@]}"
