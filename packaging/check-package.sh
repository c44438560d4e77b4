#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: control fields, the file list, an
# install into a scratch root, and the installed program starting (--version, then its window
# under Xvfb until the page is loaded). Usage: check-package.sh BUILD_DIR VERSION (the project's)
set -euo pipefail
build=$(realpath "$1")
version=$2
work=$(mktemp -d)
app_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -- "-$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quorvane-desktop_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorvane-desktop ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Description | head -1)" = "Quorvane Desktop — bulk offload + upload for photographers" ] ||
  fail "Description: $(field Description | head -1)"
depends=$(field Depends)
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsqlite3-0 libsecret-1-0 libsodium23 \
           libturbojpeg0 libbrotli1 gstreamer1.0-libav ca-certificates pkexec; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# Exactly these files, nothing stray from other install rules.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort >"$work/files"
cat >"$work/expected" <<LIST
-rw-r--r-- root/root ./usr/share/applications/app.quorvane.desktop.desktop
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/app.quorvane.desktop.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/app.quorvane.desktop.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/app.quorvane.desktop.png
-rwxr-xr-x root/root ./usr/bin/quorvane-desktop
LIST
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/files" || fail "package contents differ"

# Install into a scratch root: dpkg's own database there (as root), else plain extraction.
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg -i into the scratch root failed"; }
  [ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' quorvane-desktop)" = \
    "install ok installed $version" ] || fail "dpkg does not list the package as installed"
else
  dpkg -x "$deb" "$root"
fi
exe=$root/usr/bin/quorvane-desktop
desktop-file-validate "$root/usr/share/applications/app.quorvane.desktop.desktop" ||
  fail "desktop entry does not validate"
grep -qx 'Icon=app.quorvane.desktop' "$root/usr/share/applications/app.quorvane.desktop.desktop" ||
  fail "desktop entry names another icon"
for size in 32 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/app.quorvane.desktop.png
  # PNG signature, then the IHDR width and height as big-endian words.
  head=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${head:0:16}" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ $((16#${head:32:8})) -eq $size ] && [ $((16#${head:40:8})) -eq $size ] || fail "$png is not ${size}x${size}"
done

printed=$("$exe" --version)
[ "$printed" = "Quorvane Desktop $version" ] || fail "--version printed: $printed"

# The window: a private display, session bus and XDG folders; the platform addresses point at a
# closed loopback port so that nothing leaves the machine.
mkdir -p "$work/home"/{data,config,cache,runtime}
chmod 700 "$work/home/runtime"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x1000x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
log=$work/app.log
setsid env DISPLAY=":$(head -1 "$work/display")" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/runtime" \
  QUORVANE_API_BASE=http://127.0.0.1:9/v1 QUORVANE_WEB_ORIGIN=http://127.0.0.1:9 \
  QUORVANE_LOG=quorvane_desktop_lib=info ASAN_OPTIONS=detect_leaks=0 \
  dbus-run-session -- "$exe" >"$log" 2>&1 &
app_pid=$!
for _ in $(seq 1200); do
  grep -q 'shell webview: app ' "$log" && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$log" >&2; fail "the installed program ended before its window was up"; }
  sleep 0.1
done
grep -q 'shell webview: app ' "$log" || { cat "$log" >&2; fail "the installed program showed no page within 120 s"; }
echo "package ok: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
