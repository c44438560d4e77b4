#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need; quiet and fast when
# everything is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build
  libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libsqlite3-dev
  libsecret-1-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libssl-dev uuid-dev
  libbrotli-dev libcpp-httplib-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libxtst-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools bindfs
  nodejs npm chromium curl minisign desktop-file-utils fonts-inter
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# node and npm may come from outside Debian's packages on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
