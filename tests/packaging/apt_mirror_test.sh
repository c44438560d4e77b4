#!/usr/bin/env bash
# The chroot check's mirror comes from apt's own sources: cases of sources.list, .list and deb822
# .sources files, each with the mirror and security archive expected (or the refusal).
set -uo pipefail
tool=${1:?usage: apt_mirror_test.sh path/to/apt-mirror.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED_MIRROR EXPECTED_SECURITY: runs the tool over $work/NAME (set up before).
check() {
  local name=$1 want_mirror=$2 want_security=$3 out rc
  out=$("$tool" "$work/$name" 2>"$work/$name.err")
  rc=$?
  if [ -z "$want_mirror" ]; then
    if [ $rc -eq 0 ]; then
      echo "FAIL $name: expected a refusal, got: $out"; failures=$((failures + 1))
    elif ! grep -q 'no Debian mirror found in the apt sources' "$work/$name.err"; then
      echo "FAIL $name: refusal without its message: $(cat "$work/$name.err")"; failures=$((failures + 1))
    else
      echo "ok   $name (refused)"
    fi
    return
  fi
  local got_mirror got_security
  got_mirror=$(sed -n 1p <<<"$out")
  got_security=$(sed -n 2p <<<"$out")
  if [ $rc -ne 0 ] || [ "$got_mirror" != "$want_mirror" ] || [ "$got_security" != "$want_security" ]; then
    echo "FAIL $name: rc=$rc mirror='$got_mirror' (want '$want_mirror') security='$got_security' (want '$want_security')"
    cat "$work/$name.err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# A classic sources.list: comments, deb-src, options in brackets, a trailing slash.
mkdir -p "$work/one-line"
cat >"$work/one-line/sources.list" <<'LIST'
# deb http://commented.example/debian bookworm main
deb-src http://src.example/debian bookworm main
   deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.de.debian.org/debian/ bookworm main contrib # comment
deb [ arch=amd64 ] http://security.example/debian-security bookworm-security main
deb http://other.example/debian bookworm main
LIST
check one-line http://ftp.de.debian.org/debian http://security.example/debian-security

# The deb822 form of a fresh Debian 12: the security stanza first, a comment between fields,
# a multi-line Signed-By, a disabled stanza, a deb-src-only stanza.
mkdir -p "$work/deb822/sources.list.d"
cat >"$work/deb822/sources.list.d/debian.sources" <<'LIST'
Types: deb-src
URIs: http://src-only.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main

Enabled: no
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main

Types: deb deb-src
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: https://mirror.example.org/debian/
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 URIs: http://inside-a-key.example/debian
 -----END PGP PUBLIC KEY BLOCK-----
LIST
check deb822 https://mirror.example.org/debian http://deb.debian.org/debian-security

# Third-party repositories come first by name but are not Debian's archive: their own suite, no
# "main" component, files apt does not read; sources.list is read before sources.list.d.
mkdir -p "$work/third-party/sources.list.d"
cat >"$work/third-party/sources.list.d/a-docker.list" <<'LIST'
deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/debian bookworm stable
LIST
cat >"$work/third-party/sources.list.d/b-nodesource.sources" <<'LIST'
Types: deb
URIs: https://deb.nodesource.com/node_20.x
Suites: nodistro
Components: main
LIST
cat >"$work/third-party/sources.list.d/c-debian.list.disabled" <<'LIST'
deb http://disabled-file.example/debian bookworm main
LIST
cat >"$work/third-party/sources.list.d/z-debian.list" <<'LIST'
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb http://deb.example.net/debian bookworm-updates main
LIST
check third-party http://deb.example.net/debian ""

# Nothing usable: only a security archive, sources and comments, or no files at all.
mkdir -p "$work/security-only" "$work/nothing/sources.list.d" "$work/empty"
echo "deb http://deb.debian.org/debian-security bookworm-security main" >"$work/security-only/sources.list"
printf '# deb http://deb.debian.org/debian bookworm main\ndeb-src http://deb.debian.org/debian bookworm main\n' \
  >"$work/nothing/sources.list"
check security-only "" ""
check nothing "" ""
check empty "" ""

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
