#!/usr/bin/env bash
# By hand, as root, outside `make test`: a clean Debian 12 made by debootstrap (minbase, with the
# updates and security suites a fresh installation has), the package installed there the way a
# user does it (`apt-get install ./file.deb`), then checks that every library the program links
# was pulled in and that the installed program starts: `--version`, then (when the host has Xvfb)
# its window, until the page is loaded.
# Usage: packaging/check-in-chroot.sh [PACKAGE.deb] [MIRROR]
#   PACKAGE.deb: default the newest build/package/*.deb. MIRROR: default the Debian mirror of this
#   machine's apt sources (packaging/apt-mirror.sh), whose security archive is used too; a MIRROR
#   named here takes its security archive beside it (MIRROR's "/debian" replaced by "/debian-security").
set -euo pipefail
here=$(dirname "$(realpath "$0")")
deb=${1:-$(ls -t build/package/quorvane-desktop_*.deb 2>/dev/null | head -1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "no package: run 'make package' first or name one" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 2; }
if [ -n "${2:-}" ]; then
  mirror=${2%/}
  security=${mirror%/debian}/debian-security
else
  sources=$("$here/apt-mirror.sh") || exit 2
  mirror=$(sed -n 1p <<<"$sources")
  security=$(sed -n 2p <<<"$sources")
  security=${security:-${mirror%/debian}/debian-security}
fi
deb=$(realpath "$deb")
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$(mktemp -d /var/tmp/qv-bookworm-XXXXXX)
chmod 755 "$root"
app_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  for m in tmp/.X11-unix dev/pts dev proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
echo "== debootstrap bookworm from $mirror (security: $security) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -20 "$root.debootstrap.log" >&2; fail "debootstrap failed (log: $root.debootstrap.log)"; }
rm -f "$root.debootstrap.log"
cat >"$root/etc/apt/sources.list" <<LIST
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
LIST
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$(basename "$deb")"
in_root apt-get update -qq
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
in_root sh -c "cd /tmp && apt-get install -y -qq ./$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
  { tail -30 "$root/tmp/apt.log" >&2; fail "apt-get install failed"; }
after=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
echo "   $((after - before)) packages installed with it"
in_root dpkg-query -W -f='${Status} ${Version}\n' quorvane-desktop | grep -q '^install ok installed ' ||
  fail "quorvane-desktop is not installed"
for p in libsodium23 libwebkit2gtk-4.1-0 gstreamer1.0-libav ca-certificates pkexec; do
  in_root dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' ||
    fail "$p was not pulled in"
done
missing=$(in_root ldd /usr/bin/quorvane-desktop | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries missing: $missing"
version=$(in_root /usr/bin/quorvane-desktop --version)
echo "   /usr/bin/quorvane-desktop --version: $version"
[[ $version == "Quorvane Desktop "* ]] || fail "--version printed: $version"

if command -v Xvfb >/dev/null; then
  # The window on the host's Xvfb; the platform addresses point at a closed loopback port.
  mkdir -p "$root/tmp/.X11-unix" "$root/tmp/run"
  chmod 700 "$root/tmp/run"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x1000x24 3>"$root/tmp/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$root/tmp/display" ] && break; sleep 0.05; done
  [ -s "$root/tmp/display" ] || fail "Xvfb did not start"
  chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY=":$(head -1 "$root/tmp/display")" \
    XDG_RUNTIME_DIR=/tmp/run QUORVANE_API_BASE=http://127.0.0.1:9/v1 QUORVANE_WEB_ORIGIN=http://127.0.0.1:9 \
    QUORVANE_LOG=quorvane_desktop_lib=info /usr/bin/quorvane-desktop >"$root/tmp/app.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 1200); do
    grep -q 'shell webview: app ' "$root/tmp/app.log" && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$root/tmp/app.log" >&2; fail "the program ended before its window was up"; }
    sleep 0.1
  done
  grep -q 'shell webview: app ' "$root/tmp/app.log" || { cat "$root/tmp/app.log" >&2; fail "no page within 120 s"; }
  echo "   its window came up and loaded the page"
fi
echo "chroot check ok: $(basename "$deb") on a fresh Debian 12"
